// The current user's Run key on Windows, behind an interface so that the Windows steps are
// tested on every platform.
#pragma once

#include <memory>
#include <string>

namespace tandrel::autostart::detail {

class RunKey {
  public:
    virtual ~RunKey() = default;

    // Sets a REG_SZ value. The key is not created: a missing key is a failure. Throws
    // std::runtime_error with the system's error text.
    virtual void set_value(const std::string& name, const std::string& data) = 0;

    // Deletes a value; false when the key or the value does not exist. Throws
    // std::runtime_error on any other failure.
    virtual bool delete_value(const std::string& name) = 0;

    // Whether the value exists, whatever its data; false when the key cannot be read.
    virtual bool has_value(const std::string& name) noexcept = 0;
};

// The real key on Windows; nothing on platforms without a registry.
std::unique_ptr<RunKey> native_run_key();

}  // namespace tandrel::autostart::detail
