// One copy at a time on Windows, against the real system calls: the lock file opened without
// sharing, the named pipe that answers one-line requests and ignores junk, and the log file.
#include "platform/windows/win32.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>

#include "platform/instance.hpp"
#include "platform/log_file.hpp"
#include "platform/windows/owner_only.hpp"
#include "platform/windows/text.hpp"
#include "support/temp_dir.hpp"

namespace tandrel::platform {
namespace {

TEST(WindowsInstance, LockIsHeldOnceAndFreeAgainWhenLetGo) {
    testing::TempDir dir;
    const std::string path = dir.file("server_state.lock");
    auto first = InstanceLock::try_take(path);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(InstanceLock::try_take(path), nullptr);
    first.reset();
    EXPECT_NE(InstanceLock::try_take(path), nullptr);
}

// Writes `bytes` to the pipe and closes it; what came back, if anything.
std::string raw_exchange(const std::string& address, const std::string& bytes) {
    const std::wstring name = windows::to_wide(address);
    HANDLE pipe = INVALID_HANDLE_VALUE;
    for (int tries = 0; tries < 10 && pipe == INVALID_HANDLE_VALUE; ++tries) {
        pipe = CreateFileW(name.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0,
                           nullptr);
        if (pipe == INVALID_HANDLE_VALUE) WaitNamedPipeW(name.c_str(), 1000);
    }
    if (pipe == INVALID_HANDLE_VALUE) return "<no pipe>";
    DWORD written = 0;
    if (!bytes.empty()) {
        WriteFile(pipe, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr);
    }
    CloseHandle(pipe);
    return "";
}

TEST(WindowsInstance, PipeAnswersWholeShortLinesAndIgnoresJunk) {
    testing::TempDir dir;
    const std::string address = request_address(dir.file("server_state.lock"));
    // The user's SID is part of the name: another user cannot make this user's pipe first.
    const std::string sid = windows::to_utf8(windows::current_user_sid_text());
    ASSERT_EQ(sid.rfind("S-1-", 0), 0u) << sid;
    EXPECT_EQ(address.rfind("\\\\.\\pipe\\tandrel-" + sid + "-", 0), 0u) << address;
    EXPECT_EQ(request_address(dir.file("server_state.lock")), address);
    EXPECT_NE(request_address(dir.file("other.lock")), address);
    std::atomic<int> handled{0};
    auto channel = RequestChannel::listen(address, [&](const std::string& request) {
        ++handled;
        return request == "show" ? std::string("shown") : std::string();
    });
    // A second listener on the same name is refused: nobody can slip in beside it.
    EXPECT_THROW(RequestChannel::listen(address, [](const std::string&) { return std::string(); }),
                 std::runtime_error);
    EXPECT_EQ(raw_exchange(address, std::string(200, 'x') + "\n"), "");
    EXPECT_EQ(raw_exchange(address, "show"), "");
    EXPECT_EQ(send_request(address, "show", 5.0), std::optional<std::string>("shown"));
    EXPECT_EQ(handled.load(), 1);
    EXPECT_EQ(send_request(address, "rotate", 2.0), std::nullopt);
    EXPECT_EQ(handled.load(), 2);
    channel.reset();
    EXPECT_EQ(send_request(address, "show", 1.0), std::nullopt);
}

// A plain pipe of the same name, made by this test as the server end: the asking side lets it
// learn who asks (identification) but never act as that user (impersonation).
TEST(WindowsInstance, TheRunningCopyMayIdentifyButNotImpersonateTheAskingStart) {
    testing::TempDir dir;
    const std::string address = request_address(dir.file("server_state.lock"));
    HANDLE server = CreateNamedPipeW(windows::to_wide(address).c_str(), PIPE_ACCESS_DUPLEX,
                                     PIPE_TYPE_BYTE | PIPE_WAIT, 1, 512, 512, 0, nullptr);
    ASSERT_NE(server, INVALID_HANDLE_VALUE);
    SECURITY_IMPERSONATION_LEVEL level = SecurityAnonymous;
    bool impersonated = false;
    std::thread answer([&] {
        if (!ConnectNamedPipe(server, nullptr) && GetLastError() != ERROR_PIPE_CONNECTED) return;
        char byte = 0;
        DWORD got = 0;
        while (ReadFile(server, &byte, 1, &got, nullptr) && got == 1 && byte != '\n') {
        }
        if (ImpersonateNamedPipeClient(server)) {
            impersonated = true;
            HANDLE token = nullptr;
            if (OpenThreadToken(GetCurrentThread(), TOKEN_QUERY, TRUE, &token)) {
                DWORD size = 0;
                GetTokenInformation(token, TokenImpersonationLevel, &level, sizeof level, &size);
                CloseHandle(token);
            }
            RevertToSelf();
        }
        DWORD written = 0;
        WriteFile(server, "shown\n", 6, &written, nullptr);
        FlushFileBuffers(server);
        DisconnectNamedPipe(server);
    });
    // This test's process is the server: it runs as this user, so it is answered.
    EXPECT_EQ(send_request(address, "show", 5.0), std::optional<std::string>("shown"));
    answer.join();
    CloseHandle(server);
    EXPECT_TRUE(impersonated);
    if (GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "wine_get_version") != nullptr)
        GTEST_SKIP() << "wine ignores the client's security quality of service";
    EXPECT_EQ(level, SecurityIdentification);
}

TEST(WindowsInstance, IdlePipeStillAnswersAndStopsAtOnceEvenWithASilentClient) {
    testing::TempDir dir;
    const std::string address = request_address(dir.file("server_state.lock"));
    auto channel = RequestChannel::listen(address, [](const std::string& request) {
        return request == "show" ? std::string("shown") : std::string();
    });
    // The listener waits for a client without a time limit; after a while idle it answers.
    Sleep(1500);
    EXPECT_EQ(send_request(address, "show", 5.0), std::optional<std::string>("shown"));

    // A client that connects and says nothing: the stop does not wait out its second.
    const std::wstring name = windows::to_wide(address);
    HANDLE silent = INVALID_HANDLE_VALUE;
    for (int tries = 0; tries < 10 && silent == INVALID_HANDLE_VALUE; ++tries) {
        silent = CreateFileW(name.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                             0, nullptr);
        if (silent == INVALID_HANDLE_VALUE) WaitNamedPipeW(name.c_str(), 1000);
    }
    ASSERT_NE(silent, INVALID_HANDLE_VALUE);
    Sleep(100);  // the listener is now reading the request line
    const ULONGLONG stopping = GetTickCount64();
    channel.reset();
    EXPECT_LT(GetTickCount64() - stopping, 900u) << "the stop waited for the silent client";
    CloseHandle(silent);
}

TEST(WindowsInstance, LogFileKeepsOnePreviousFile) {
    testing::TempDir dir;
    LogFile log(dir.file("server_state.log"), 10);
    log.write("first 1\n");
    log.write("second\n");
    log.write("third\n");
    EXPECT_EQ(testing::read_text(log.previous_path()), "second\n");
    EXPECT_EQ(testing::read_text(dir.file("server_state.log")), "third\n");
}

// The previous file's place taken by something a file cannot replace: the log starts over.
TEST(WindowsInstance, LogFileStartsOverWhenThePreviousOneCannotBeReplaced) {
    testing::TempDir dir;
    LogFile log(dir.file("server_state.log"), 20);
    ASSERT_TRUE(CreateDirectoryW(windows::to_wide(log.previous_path()).c_str(), nullptr));
    for (int i = 0; i < 10; ++i)
        log.write("line " + std::to_string(i) + "\n");
    EXPECT_EQ(testing::read_text(dir.file("server_state.log")), "line 8\nline 9\n");
}

}  // namespace
}  // namespace tandrel::platform
