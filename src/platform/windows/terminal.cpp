// Where standard error goes, on Windows: a console (the one the program joined at start, see
// prepare_standard_streams), a file or pipe, or nothing at all (started without a console).
#include "platform/windows/win32.hpp"

#include "platform/log_file.hpp"

namespace tandrel::platform {

StandardError standard_error_kind() {
    HANDLE handle = ::GetStdHandle(STD_ERROR_HANDLE);
    if (handle == nullptr || handle == INVALID_HANDLE_VALUE ||
        ::GetFileType(handle) == FILE_TYPE_UNKNOWN) {
        return StandardError::none;
    }
    DWORD mode = 0;
    return ::GetConsoleMode(handle, &mode) ? StandardError::terminal : StandardError::redirected;
}

}  // namespace tandrel::platform
