// The browser page's files, built into the executable from src/web/page/.
#pragma once

#include <string_view>
#include <vector>

namespace tandrel::web {

struct PageFile {
    std::string_view name;  // the file name, served as "/<name>"
    std::string_view bytes;
};

// Every file of the page, in name order; empty when the build had no page.
std::vector<PageFile> page_files();

}  // namespace tandrel::web
