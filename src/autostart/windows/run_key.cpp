// The current user's Run key through the registry functions.

#include <stdexcept>

#include "autostart/formats.hpp"
#include "autostart/run_key.hpp"
#include "platform/windows/text.hpp"
#include "platform/windows/win32.hpp"

namespace tandrel::autostart::detail {
namespace {

using platform::windows::system_error_text;
using platform::windows::to_wide;

// The Run key opened with `access`, closed when it goes out of scope.
class OpenKey {
  public:
    explicit OpenKey(REGSAM access) {
        status_ = RegOpenKeyExW(HKEY_CURRENT_USER, to_wide(WIN_RUN_KEY).c_str(), 0, access, &key_);
    }
    OpenKey(const OpenKey&) = delete;
    OpenKey& operator=(const OpenKey&) = delete;
    ~OpenKey() {
        if (status_ == ERROR_SUCCESS) RegCloseKey(key_);
    }
    LSTATUS status() const { return status_; }
    HKEY get() const { return key_; }

  private:
    HKEY key_ = nullptr;
    LSTATUS status_ = ERROR_INVALID_HANDLE;
};

class RegistryRunKey : public RunKey {
  public:
    void set_value(const std::string& name, const std::string& data) override {
        OpenKey key(KEY_SET_VALUE);
        if (key.status() != ERROR_SUCCESS) {
            throw std::runtime_error(std::string("cannot open HKCU\\") + WIN_RUN_KEY + ": " +
                                     system_error_text(static_cast<unsigned long>(key.status())));
        }
        std::wstring text = to_wide(data);
        auto bytes = static_cast<DWORD>((text.size() + 1) * sizeof(wchar_t));
        LSTATUS status = RegSetValueExW(key.get(), to_wide(name).c_str(), 0, REG_SZ,
                                        reinterpret_cast<const BYTE*>(text.c_str()), bytes);
        if (status != ERROR_SUCCESS) {
            throw std::runtime_error("cannot set the value " + name + ": " +
                                     system_error_text(static_cast<unsigned long>(status)));
        }
    }

    bool delete_value(const std::string& name) override {
        OpenKey key(KEY_SET_VALUE);
        if (key.status() == ERROR_FILE_NOT_FOUND) return false;
        if (key.status() != ERROR_SUCCESS) {
            throw std::runtime_error(std::string("cannot open HKCU\\") + WIN_RUN_KEY + ": " +
                                     system_error_text(static_cast<unsigned long>(key.status())));
        }
        LSTATUS status = RegDeleteValueW(key.get(), to_wide(name).c_str());
        if (status == ERROR_FILE_NOT_FOUND) return false;
        if (status != ERROR_SUCCESS) {
            throw std::runtime_error("cannot delete the value " + name + ": " +
                                     system_error_text(static_cast<unsigned long>(status)));
        }
        return true;
    }

    bool has_value(const std::string& name) noexcept override {
        try {
            OpenKey key(KEY_READ);
            if (key.status() != ERROR_SUCCESS) return false;
            return RegQueryValueExW(key.get(), to_wide(name).c_str(), nullptr, nullptr, nullptr,
                                    nullptr) == ERROR_SUCCESS;
        } catch (...) {
            return false;
        }
    }
};

}  // namespace

std::unique_ptr<RunKey> native_run_key() {
    return std::make_unique<RegistryRunKey>();
}

}  // namespace tandrel::autostart::detail
