// A temporary folder removed with everything in it when the test ends.
#pragma once

#include <string>

namespace tandrel::testing {

class TempDir {
  public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::string& path() const { return path_; }
    std::string file(const std::string& name) const { return path_ + "/" + name; }

  private:
    std::string path_;
};

// Reads a whole file; throws std::runtime_error when it cannot.
std::string read_text(const std::string& path);
void write_text(const std::string& path, const std::string& text);

}  // namespace tandrel::testing
