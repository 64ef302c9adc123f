# Script mode: writes OUTPUT, a C++ file holding every file of PAGE_DIR (not its subfolders)
# as bytes, for src/web/page_files.hpp. An absent or empty folder gives an empty table.
file(GLOB page_files LIST_DIRECTORIES false "${PAGE_DIR}/*")
list(SORT page_files)
set(arrays "")
set(entries "")
set(index 0)
foreach(path IN LISTS page_files)
    get_filename_component(name "${path}" NAME)
    if(name MATCHES "^\\.")
        continue()
    endif()
    file(READ "${path}" hex HEX)
    string(LENGTH "${hex}" hex_length)
    math(EXPR size "${hex_length} / 2")
    string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
    string(APPEND arrays "const unsigned char file_${index}[] = {${bytes}0x00};\n")
    string(APPEND entries "    {\"${name}\", file_${index}, ${size}},\n")
    math(EXPR index "${index} + 1")
endforeach()
file(WRITE "${OUTPUT}.new"
"// Generated from src/web/page/ by cmake/embed_page.cmake; do not edit.
#include \"web/page_files.hpp\"

namespace tandrel::web {
namespace {
${arrays}
struct Entry {
    const char* name;
    const unsigned char* bytes;
    std::size_t size;
};
const Entry entries[] = {
${entries}    {nullptr, nullptr, 0},
};
}  // namespace

std::vector<PageFile> page_files() {
    std::vector<PageFile> files;
    for (const Entry* e = entries; e->name != nullptr; ++e) {
        files.push_back({e->name, std::string_view(reinterpret_cast<const char*>(e->bytes), e->size)});
    }
    return files;
}

}  // namespace tandrel::web
")
# Rewritten only when changed, so that an unchanged page recompiles nothing.
file(COPY_FILE "${OUTPUT}.new" "${OUTPUT}" ONLY_IF_DIFFERENT)
file(REMOVE "${OUTPUT}.new")
