// The Windows platform layer against the real system calls: owner-only access lists on the
// state file and its folder, opening names through the shell, and the listening ports that
// no other program may share.
#include "platform/windows/win32.hpp"

// clang-format off
#include <aclapi.h>
// clang-format on

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/files.hpp"
#include "platform/net.hpp"
#include "platform/process.hpp"
#include "platform/windows/text.hpp"
#include "support/temp_dir.hpp"

namespace tandrel::platform {
namespace {

// Wine maps access lists to POSIX mode bits and reads back a list made from those, so the
// lists themselves can only be checked on Windows.
bool under_wine() {
    return GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "wine_get_version") != nullptr;
}

std::vector<unsigned char> current_user_sid() {
    HANDLE token = nullptr;
    EXPECT_TRUE(OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token));
    DWORD size = 0;
    GetTokenInformation(token, TokenUser, nullptr, 0, &size);
    std::vector<unsigned char> buffer(size);
    EXPECT_TRUE(GetTokenInformation(token, TokenUser, buffer.data(), size, &size));
    CloseHandle(token);
    PSID sid = reinterpret_cast<TOKEN_USER*>(buffer.data())->User.Sid;
    return std::vector<unsigned char>(static_cast<unsigned char*>(sid),
                                      static_cast<unsigned char*>(sid) + GetLengthSid(sid));
}

struct AccessList {
    bool protected_from_inheritance = false;
    struct Entry {
        int type;
        int flags;
        DWORD mask;
        bool current_user;
    };
    std::vector<Entry> entries;
};

AccessList read_access_list(const std::string& path) {
    PACL dacl = nullptr;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    std::wstring wide = windows::to_wide(path);
    const DWORD error =
        GetNamedSecurityInfoW(wide.data(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr,
                              nullptr, &dacl, nullptr, &descriptor);
    EXPECT_EQ(error, DWORD{ERROR_SUCCESS}) << path;
    AccessList list;
    if (error != ERROR_SUCCESS) return list;
    SECURITY_DESCRIPTOR_CONTROL control = 0;
    DWORD revision = 0;
    GetSecurityDescriptorControl(descriptor, &control, &revision);
    list.protected_from_inheritance = (control & SE_DACL_PROTECTED) != 0;
    std::vector<unsigned char> user = current_user_sid();
    for (DWORD i = 0; dacl != nullptr && i < dacl->AceCount; ++i) {
        void* ace = nullptr;
        if (!GetAce(dacl, i, &ace)) continue;
        auto* header = static_cast<ACE_HEADER*>(ace);
        auto* allowed = static_cast<ACCESS_ALLOWED_ACE*>(ace);
        PSID sid = &allowed->SidStart;
        list.entries.push_back({header->AceType, header->AceFlags, allowed->Mask,
                                EqualSid(sid, reinterpret_cast<PSID>(user.data())) != 0});
    }
    LocalFree(descriptor);
    return list;
}

void expect_owner_only(const AccessList& list, int inheritance) {
    EXPECT_TRUE(list.protected_from_inheritance);
    ASSERT_EQ(list.entries.size(), 1u);
    EXPECT_EQ(list.entries[0].type, ACCESS_ALLOWED_ACE_TYPE);
    EXPECT_EQ(list.entries[0].flags & (OBJECT_INHERIT_ACE | CONTAINER_INHERIT_ACE), inheritance);
    EXPECT_EQ(list.entries[0].mask & FILE_ALL_ACCESS, DWORD{FILE_ALL_ACCESS});
    EXPECT_TRUE(list.entries[0].current_user);
}

TEST(WindowsOwnerOnly, TheStateFileGetsAnAccessListForTheUserAlone) {
    testing::TempDir dir;
    const std::string fresh = dir.path() + "\\fresh \u00e9t\u00e9.json";
    const std::string existing = dir.path() + "\\existing.json";
    write_file_synced(fresh, "{}", /*owner_only=*/true);
    write_file_synced(existing, "old", /*owner_only=*/false);
    const AccessList inherited = read_access_list(existing);
    write_file_synced(existing, "new", /*owner_only=*/true);
    EXPECT_EQ(read_file(fresh), "{}");
    EXPECT_EQ(read_file(existing), "new");
    if (under_wine()) GTEST_SKIP() << "wine keeps no access lists on files";

    expect_owner_only(read_access_list(fresh), 0);
    // A file that was there already, with the folder's inherited list, gets it replaced.
    EXPECT_FALSE(inherited.protected_from_inheritance);
    expect_owner_only(read_access_list(existing), 0);
}

TEST(WindowsOwnerOnly, FoldersCreatedForTheStateAreOwnerOnlyAndPassItOn) {
    testing::TempDir dir;
    const std::string outer = dir.path() + "\\Roaming";
    const std::string inner = outer + "\\Tandrel";
    ASSERT_TRUE(create_directories(inner));
    EXPECT_TRUE(create_directories(inner));  // there already: fine
    if (under_wine()) GTEST_SKIP() << "wine keeps no access lists on folders";

    expect_owner_only(read_access_list(outer), OBJECT_INHERIT_ACE | CONTAINER_INHERIT_ACE);
    expect_owner_only(read_access_list(inner), OBJECT_INHERIT_ACE | CONTAINER_INHERIT_ACE);
    // The temporary folder itself was not created here and keeps its list.
    EXPECT_FALSE(read_access_list(dir.path()).protected_from_inheritance);
}

TEST(WindowsShellOpen, NamesAreNeverReadAsCommands) {
    EXPECT_THROW(shell_open("tandrel-no-such-program-4711"), ProgramNotFound);
    // Through a command processor this would run two programs; the shell looks for one name.
    EXPECT_THROW(shell_open("tandrel-no-such-program-4711 & hostname"), ProgramNotFound);
    EXPECT_THROW(shell_open(std::string("hostname\0x", 10)), SpawnFailed);
}

TEST(WindowsShellOpen, OpensAProgramFoundOnTheSearchPath) {
    EXPECT_NO_THROW(shell_open("hostname"));
}

// Another program binding our port with SO_REUSEADDR, the way a port thief on Windows would.
int bind_with_reuse_address(int type, std::uint16_t port) {
    SOCKET thief = socket(AF_INET, type, 0);
    EXPECT_NE(thief, INVALID_SOCKET);
    BOOL reuse = TRUE;
    setsockopt(thief, SOL_SOCKET, SO_REUSEADDR, reinterpret_cast<const char*>(&reuse),
               sizeof reuse);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const int result = bind(thief, reinterpret_cast<const sockaddr*>(&address), sizeof address);
    const int error = result == 0 ? 0 : WSAGetLastError();
    closesocket(thief);
    return error;
}

TEST(WindowsPorts, NoOtherSocketCanBindTheServersPortsEvenWithReuseAddress) {
    struct Case {
        const char* name;
        Socket (*open)();
        int type;
    };
    const Case cases[] = {{"datagram", &Socket::udp, SOCK_DGRAM},
                          {"stream", &Socket::tcp, SOCK_STREAM}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Socket server = c.open();
        server.set_reuse_address();
        server.bind("127.0.0.1", 0);
        if (c.type == SOCK_STREAM) server.listen(5);
        const std::uint16_t port = server.local_endpoint().port;
        const int error = bind_with_reuse_address(c.type, port);
        EXPECT_TRUE(error == WSAEADDRINUSE || error == WSAEACCES) << "bind gave " << error;
        // Once the server lets go, the port is free again.
        server.close();
        EXPECT_EQ(bind_with_reuse_address(c.type, port), 0);
    }
}

TEST(WindowsPorts, KeepAliveIsOnForAControlConnection) {
    Socket listener = Socket::tcp();
    listener.bind("127.0.0.1", 0);
    listener.listen(5);
    Socket client = Socket::tcp();
    client.connect(listener.local_endpoint());
    ASSERT_EQ(wait_readable(listener, nullptr, 5000), Readiness::readable);
    Endpoint peer;
    std::optional<Socket> accepted = listener.accept(peer);
    ASSERT_TRUE(accepted);
    EXPECT_FALSE(accepted->keep_alive().on);
    accepted->set_keep_alive(10, 5, 3);
    const Socket::KeepAlive settings = accepted->keep_alive();
    EXPECT_TRUE(settings.on);
    // Systems that report the times report the ones given.
    if (settings.idle_seconds != 0) {
        EXPECT_EQ(settings.idle_seconds, 10);
    }
    if (settings.probes != 0) {
        EXPECT_EQ(settings.probes, 3);
    }
    client.send_all("ping\n", 5);
    char buffer[8];
    ASSERT_EQ(wait_readable(*accepted, nullptr, 5000), Readiness::readable);
    EXPECT_EQ(accepted->receive(buffer, sizeof buffer), std::optional<std::size_t>(5));
}

// Holds `path` open the way a virus scanner does: reading, without letting others delete or
// replace it, until `held_ms` have passed.
std::thread hold_open(const std::string& path, DWORD held_ms) {
    HANDLE file = CreateFileW(windows::to_wide(path).c_str(), GENERIC_READ,
                              FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    EXPECT_NE(file, INVALID_HANDLE_VALUE);
    return std::thread([file, held_ms] {
        Sleep(held_ms);
        CloseHandle(file);
    });
}

// The scanner may hold the state file being replaced or the new file just written.
TEST(WindowsStateFile, ReplacingWaitsOutAScannerHoldingEitherFileBriefly) {
    for (const char* held : {"", ".new"}) {
        SCOPED_TRACE(std::string("holding state.json") + held);
        testing::TempDir dir;
        const std::string state = dir.path() + "\\state.json";
        write_file_synced(state, "old", /*owner_only=*/false);
        write_file_synced(state + ".new", "new", /*owner_only=*/false);
        std::thread scanner = hold_open(state + held, 400);
        EXPECT_NO_THROW(rename_replace(state + ".new", state));
        scanner.join();
        EXPECT_EQ(read_file(state), "new");
    }
}

TEST(WindowsStateFile, ReplacingGivesUpWhenTheFileStaysHeld) {
    testing::TempDir dir;
    const std::string state = dir.path() + "\\state.json";
    write_file_synced(state, "old", /*owner_only=*/false);
    write_file_synced(state + ".new", "new", /*owner_only=*/false);
    std::thread scanner = hold_open(state, 6000);
    const ULONGLONG started = GetTickCount64();
    EXPECT_THROW(rename_replace(state + ".new", state), FileError);
    const ULONGLONG waited = GetTickCount64() - started;
    scanner.join();
    EXPECT_GE(waited, 1500u);  // it did retry
    EXPECT_LT(waited, 5000u);  // and the wait is bounded
    EXPECT_EQ(read_file(state), "old");
}

TEST(WindowsStateFile, OtherFailuresAreNotRetried) {
    testing::TempDir dir;
    const std::string state = dir.path() + "\\state.json";
    const std::string folder = dir.path() + "\\folder";
    write_file_synced(state + ".new", "new", /*owner_only=*/false);
    ASSERT_TRUE(create_directories(folder));
    const ULONGLONG started = GetTickCount64();
    EXPECT_THROW(rename_replace(dir.path() + "\\missing.json", state), FileError);
    EXPECT_THROW(rename_replace(state + ".new", folder), FileError);  // a folder is in the way
    EXPECT_LT(GetTickCount64() - started, 1000u);
    EXPECT_EQ(read_file(state + ".new"), "new");
}

}  // namespace
}  // namespace tandrel::platform
