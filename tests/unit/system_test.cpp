// Files, process facts, clocks, thread names and the interrupt flag on POSIX.
#include <gtest/gtest.h>
#include <pthread.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <regex>
#include <thread>

#include "platform/files.hpp"
#include "platform/system.hpp"

namespace tandrel::platform {
namespace {

namespace fs = std::filesystem;

// A fresh folder under the system's temporary folder, removed with its contents.
class TempFolder {
  public:
    // mkdtemp writes the real name over the six X characters, so the pattern has to be a writable
    // string that this object owns. If it fails, the constructor throws, the destructor does not
    // run, and nothing is removed.
    TempFolder() {
        std::string pattern = (fs::temp_directory_path() / "tandrel-platform-XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
        path_ = pattern;
    }
    ~TempFolder() {
        // The overload that takes an error code reports file system errors through it instead of
        // throwing, so a failed cleanup does not throw out of the destructor and end the test
        // program.
        std::error_code ignored;
        fs::remove_all(path_, ignored);
    }
    // Only joins the name to the folder and creates nothing, so a test can also ask for a path
    // whose parent does not exist.
    std::string file(const std::string& name) const { return (path_ / name).string(); }

  private:
    fs::path path_;
};

// Sets the process umask for one scope.
class ScopedUmask {
  public:
    // umask sets the new mask and returns the old one in the same call, which is why the
    // initializer is enough to save it. The mask belongs to the whole process, so other threads
    // see the change too.
    explicit ScopedUmask(mode_t mask) : saved_(::umask(mask)) {}
    ~ScopedUmask() { ::umask(saved_); }

  private:
    mode_t saved_;
};

// Sets or unsets an environment variable for one scope.
class ScopedEnv {
  public:
    // The old value is read in the initializer list, before the body changes the variable. The
    // name is kept as a bare pointer and must outlive the object; the callers here pass string
    // literals.
    ScopedEnv(const char* name, const char* value) : name_(name), saved_(get_env(name)) {
        if (value != nullptr) {
            ::setenv(name, value, 1);
        } else {
            ::unsetenv(name);
        }
    }
    ~ScopedEnv() {
        // An empty optional means the variable was not set before, so it is unset again rather
        // than left as an empty string.
        if (saved_) {
            ::setenv(name_, saved_->c_str(), 1);
        } else {
            ::unsetenv(name_);
        }
    }

  private:
    const char* name_;
    std::optional<std::string> saved_;
};

mode_t permissions_of(const std::string& path) {
    struct stat info {};
    EXPECT_EQ(::stat(path.c_str(), &info), 0);
    // The mask drops the file type bits and keeps the permissions with the set-id and sticky bits.
    // A regular file with mode 0600 has st_mode 0100600 and gives 0600.
    return info.st_mode & 07777;
}

// --- files ---

struct ModeCase {
    const char* name;
    std::optional<mode_t> existing;  // mode of a file already there
    // Passed straight to write_file_synced; true asks for a mode of 0600 even when the file
    // already exists with a wider one.
    bool owner_only;
    mode_t expected;
};

TEST(WriteFileSynced, SetsTheModeWhateverTheUmaskOrAnEarlierFile) {
    // With a mask of 0 the kernel takes nothing away, so the modes seen are the ones the code
    // asked for. Under a mask of 022 a new ordinary file would show 0644 instead of 0666.
    ScopedUmask no_mask(0);
    const ModeCase cases[] = {
        {"new owner-only file", std::nullopt, true, 0600},
        {"owner-only over a readable file", 0644, true, 0600},
        {"owner-only over an open file", 0666, true, 0600},
        {"new ordinary file", std::nullopt, false, 0666},
        {"ordinary file keeps its mode", 0640, false, 0640},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempFolder folder;
        std::string path = folder.file("state.json");
        if (c.existing) {
            // The old text is longer than the nine bytes written next, so a write that did not
            // truncate would leave a tail and fail the read_file check below.
            write_file_synced(path, "old contents that are longer", false);
            // chmod is not subject to the umask, so the file starts with exactly the mode of the
            // row.
            ASSERT_EQ(::chmod(path.c_str(), *c.existing), 0);
        }
        write_file_synced(path, "{\"a\": 1}\n", c.owner_only);
        EXPECT_EQ(permissions_of(path), c.expected);
        EXPECT_EQ(read_file(path), "{\"a\": 1}\n");
    }
}

TEST(WriteFileSynced, KeepsEveryByteAndFailsInAMissingFolder) {
    TempFolder folder;
    std::string path = folder.file("bytes.bin");
    std::string contents;
    // The cast keeps the low eight bits of i * 7. Because 7 is odd, each run of 256 steps yields
    // all 256 byte values, including zero bytes and line feeds, which a text-minded reader or
    // writer could mangle.
    for (int i = 0; i < 300000; ++i)
        contents += static_cast<char>(i * 7);
    write_file_synced(path, contents, true);
    EXPECT_EQ(read_file(path), contents);
    // Writing nothing over 300000 bytes must still truncate the file to length zero.
    write_file_synced(path, "", true);
    EXPECT_EQ(read_file(path), "");

    std::string orphan = folder.file("missing/state.json");
    // The exception is caught by hand because its message is checked too: the system's text, a
    // colon and the full path in single quotes.
    try {
        write_file_synced(orphan, "x", true);
        FAIL() << "wrote into a folder that does not exist";
    } catch (const FileError& error) {
        EXPECT_EQ(std::string(error.what()), "No such file or directory: '" + orphan + "'");
    }
}

TEST(ReadFile, AMissingFileThrowsWithTheSystemTextAndPath) {
    TempFolder folder;
    std::string path = folder.file("absent.json");
    EXPECT_FALSE(path_exists(path));
    try {
        read_file(path);
        FAIL() << "read a file that does not exist";
    } catch (const FileError& error) {
        EXPECT_EQ(std::string(error.what()), "No such file or directory: '" + path + "'");
    }
}

TEST(RenameReplace, ReplacesTheTargetInOneStep) {
    TempFolder folder;
    std::string target = folder.file("state.json");
    // The temporary file sits beside its target, hence on the same file system; a POSIX rename
    // cannot cross from one file system to another.
    std::string temporary = target + ".tmp";
    write_file_synced(target, "old", true);
    write_file_synced(temporary, "new", true);

    rename_replace(temporary, target);
    EXPECT_EQ(read_file(target), "new");
    EXPECT_FALSE(path_exists(temporary));
    EXPECT_EQ(permissions_of(target), 0600u);

    // The first rename used up the source, so the same call must now throw, and the failure must
    // leave the target's contents as they were.
    EXPECT_THROW(rename_replace(temporary, target), FileError);
    EXPECT_EQ(read_file(target), "new");
}

TEST(RemoveFile, ReportsWhetherAFileWentAway) {
    TempFolder folder;
    std::string path = folder.file("gone.txt");
    write_file_synced(path, "x", false);
    EXPECT_TRUE(remove_file(path));
    EXPECT_FALSE(path_exists(path));
    // A missing file is reported by returning false, not by an exception.
    EXPECT_FALSE(remove_file(path));
}

TEST(CreateDirectories, MakesMissingParentsAndFailsUnderAFile) {
    TempFolder folder;
    std::string nested = folder.file("a/b/c");
    EXPECT_TRUE(create_directories(nested));
    EXPECT_TRUE(fs::is_directory(nested));
    // True means that the folder exists afterwards, not that this call made it.
    EXPECT_TRUE(create_directories(nested));  // already there

    std::string blocker = folder.file("plain");
    write_file_synced(blocker, "x", false);
    EXPECT_FALSE(create_directories(blocker + "/sub"));
    // An existing path is not enough for success: here the last component itself is a plain file,
    // while the line above has one in the middle of the path.
    EXPECT_FALSE(create_directories(blocker));
}

// The per-user folder holds the state file: whatever the umask, nobody else may enter it.
TEST(CreateDirectories, NewFoldersAreOwnerOnlyWhateverTheUmask) {
    TempFolder folder;
    const ScopedUmask open_umask(0);
    const std::string nested = folder.file("state/Tandrel");
    ASSERT_TRUE(create_directories(nested));
    // The parent made along the way is checked as well as the last folder, since a wide mode on
    // either would show a mode set on only one of them.
    for (const std::string& made : {folder.file("state"), nested}) {
        struct stat info {};
        ASSERT_EQ(::stat(made.c_str(), &info), 0);
        EXPECT_EQ(info.st_mode & 07777, 0700u) << made;
    }
}

TEST(WriteNewFile, RefusesAnythingAlreadyThereAndLeavesItAlone) {
    TempFolder folder;
    const std::string target = folder.file("target");
    write_file_synced(target, "precious", false);
    const std::string link = folder.file("link");
    fs::create_symlink(target, link);
    // The link points at an existing file. Following it would overwrite "precious", so the call
    // must fail on the link itself; the read below looks at the target directly and covers both
    // refused writes.
    EXPECT_THROW(write_new_file_synced(link, "attack"), FileError);
    EXPECT_THROW(write_new_file_synced(target, "attack"), FileError);
    EXPECT_EQ(read_file(target), "precious");

    // The mask is opened only now, so that the 0600 checked below has to come from
    // write_new_file_synced, which takes no owner-only argument.
    const ScopedUmask open_umask(0);
    const std::string fresh = folder.file("fresh");
    write_new_file_synced(fresh, "new");
    EXPECT_EQ(read_file(fresh), "new");
    struct stat info {};
    ASSERT_EQ(::stat(fresh.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0600u);
}

// --- process and machine facts ---

TEST(ExecutablePath, IsAnAbsolutePathToThisProgram) {
    std::string path = executable_path();
    ASSERT_FALSE(path.empty());
    EXPECT_EQ(path.front(), '/');
    EXPECT_TRUE(fs::is_regular_file(path));
    // This is the file name of the test binary, so renaming that program in the build means
    // changing this string.
    EXPECT_EQ(fs::path(path).filename(), "tandrel_unit_tests");
    EXPECT_EQ(executable_dir(), fs::path(path).parent_path().string());
}

TEST(HomeDir, PrefersHomeThenThePasswordDatabase) {
    {
        ScopedEnv home("HOME", "/somewhere/else");
        EXPECT_EQ(home_dir(), "/somewhere/else");
    }
    // getpwuid returns null when the user has no entry, so the pointer is asserted before pw_dir
    // is read.
    const passwd* entry = ::getpwuid(::getuid());
    ASSERT_NE(entry, nullptr);
    // The null pointer unsets HOME and the empty string sets it to nothing; both must fall back to
    // the password database. The cast gives the two list elements one type, without which the list
    // would not compile.
    for (const char* value : {static_cast<const char*>(nullptr), ""}) {
        ScopedEnv home("HOME", value);
        EXPECT_EQ(home_dir(), entry->pw_dir);
    }
}

TEST(GetEnv, TellsUnsetFromEmpty) {
    {
        ScopedEnv variable("TANDREL_PLATFORM_TEST_VARIABLE", nullptr);
        EXPECT_EQ(get_env("TANDREL_PLATFORM_TEST_VARIABLE"), std::nullopt);
    }
    {
        ScopedEnv variable("TANDREL_PLATFORM_TEST_VARIABLE", "");
        EXPECT_EQ(get_env("TANDREL_PLATFORM_TEST_VARIABLE"), "");
    }
    // The last two bytes are the UTF-8 form of U+00E9; they must come back unchanged.
    ScopedEnv variable("TANDREL_PLATFORM_TEST_VARIABLE", "v\xC3\xA9");
    EXPECT_EQ(get_env("TANDREL_PLATFORM_TEST_VARIABLE"), "v\xC3\xA9");
}

TEST(MachineFacts, NameThePlatformAndHost) {
    EXPECT_STREQ(platform_identifier(), "linux");
    char expected[256] = {};
    // One byte of the zeroed buffer is held back, so the name stays terminated even if it fills
    // the rest.
    ASSERT_EQ(::gethostname(expected, sizeof expected - 1), 0);
    EXPECT_EQ(host_name(), expected[0] != '\0' ? expected : "localhost");
}

struct ThreadNameCase {
    std::string given;
    std::string shown;
};

TEST(ThreadName, IsCutToFifteenBytesOnACharacterBoundary) {
    // The limit counts bytes: "tcp-client-" is 11 and "192." brings it to 15. In the fourth row 14
    // + 2 makes 16, so the whole letter goes and 14 bytes remain.
    const ThreadNameCase cases[] = {
        {"udp-server", "udp-server"},
        {"exactly-15-byte", "exactly-15-byte"},
        {"tcp-client-192.168.1.5:52000", "tcp-client-192."},
        {"fourteen-bytes\xC3\xA9", "fourteen-bytes"},  // the two-byte letter would not fit
        {"", ""},
    };
    for (const auto& c : cases) {
        std::string shown;
        // Each name is set on a thread of its own, which leaves the test runner's name alone. A
        // new Linux thread starts with its creator's name, so the empty row passes only if the
        // empty name is really applied.
        std::thread worker([&] {
            set_current_thread_name(c.given);
            char name[64] = {};
            ::pthread_getname_np(::pthread_self(), name, sizeof name);
            shown = name;
        });
        // Joining first makes the worker's write to shown visible here and keeps the two threads
        // from touching it at once.
        worker.join();
        EXPECT_EQ(shown, c.shown) << c.given;
    }
}

// --- clocks ---

TEST(Clocks, FormatTimestampsAsDocumented) {
    // regex_match needs the whole string to fit, so stray text at either end fails. The pattern
    // checks the shape, not exact ranges; its seconds part also lets a leap second of 60 through.
    EXPECT_TRUE(std::regex_match(utc_timestamp(),
                                 std::regex(R"(\d{4}-[01]\d-[0-3]\dT[0-2]\d:[0-5]\d:[0-6]\dZ)")))
        << utc_timestamp();
    EXPECT_TRUE(std::regex_match(local_clock_time(), std::regex(R"([0-2]\d:[0-5]\d:[0-6]\d)")))
        << local_clock_time();
}

TEST(Clocks, UtcTimestampUsesUniversalTime) {
    // In POSIX zone strings a negative offset lies east of Greenwich, so 12:00 universal time is
    // 17:30 here. The tzset call makes the C library take up the new value.
    ScopedEnv zone("TZ", "IST-5:30");  // local and universal minutes differ
    ::tzset();
    for (int attempt = 0; attempt < 3; ++attempt) {
        // The clock is read on both sides of the call; equal readings mean that the stamp belongs
        // to this very second and can be compared exactly.
        std::time_t before = std::time(nullptr);
        std::string stamp = utc_timestamp();
        if (std::time(nullptr) != before) continue;  // the second turned over; try again
        char expected[32];
        std::tm parts{};
        ::gmtime_r(&before, &parts);
        std::strftime(expected, sizeof expected, "%Y-%m-%dT%H:%M:%SZ", &parts);
        EXPECT_EQ(stamp, expected);
        break;
    }
}

TEST(Clocks, MonotonicNeverGoesBackAndWallIsEpochSeconds) {
    double first = monotonic_seconds();
    double second = monotonic_seconds();
    // Two quick readings may be equal, so the check allows that and refuses only a step back.
    EXPECT_LE(first, second);
    double wall = wall_seconds();
    // std::time drops the fraction and the second may turn over between the two readings, hence
    // the tolerance.
    EXPECT_NEAR(wall, static_cast<double>(std::time(nullptr)), 2.0);
}

// --- random ---

TEST(SecureRandom, FillsBuffersOfAnySize) {
    std::string first(64, '\0');
    std::string second(64, '\0');
    fill_secure_random(first.data(), first.size());
    fill_secure_random(second.data(), second.size());
    // Two random buffers of 64 bytes match with a chance of 1 in 2^512, so equality means that
    // they were not filled independently.
    EXPECT_NE(first, second);
    EXPECT_NE(first, std::string(64, '\0'));
    // A size of zero comes with a null pointer and must be accepted.
    fill_secure_random(nullptr, 0);
    std::string large(1 << 20, '\0');
    fill_secure_random(large.data(), large.size());
    // Only one non-zero byte is required, because single zero bytes are normal in random data,
    // about 1 in 256.
    EXPECT_NE(large.find_first_not_of('\0'), std::string::npos);
}

// --- interrupts (in child processes: the flag, once set, stays set for the process) ---

TEST(InterruptHandler, WaitsOutTheTimeoutWithoutAnInterrupt) {
    // The block runs in a child process, so its result has to travel back as an exit code.
    // std::_Exit ends the child at once, without running exit handlers or static destructors.
    EXPECT_EXIT(
        {
            install_interrupt_handler();
            bool woke = wait_for_interrupt(0.05) || interrupt_requested();
            std::_Exit(woke ? 1 : 0);
        },
        ::testing::ExitedWithCode(0), "");
}

TEST(InterruptHandler, SignalsWakeAWaitingThreadAndStaySet) {
    for (int signal : {SIGINT, SIGTERM}) {
        // Each signal gets its own child, since a flag left set by SIGINT would make the SIGTERM
        // round pass by itself. Installing twice must do no harm. The raise may come before or
        // after the waiter starts to wait, and both orders must wake it. The 30 seconds are only
        // an upper limit, and the second wait must return true because the flag is still set.
        EXPECT_EXIT(
            {
                install_interrupt_handler();
                install_interrupt_handler();
                bool woke = false;
                std::thread waiter([&] { woke = wait_for_interrupt(30.0); });
                std::raise(signal);
                waiter.join();
                bool still = interrupt_requested() && wait_for_interrupt(30.0);
                std::_Exit(woke && still ? 0 : 1);
            },
            ::testing::ExitedWithCode(0), "")
            << "signal " << signal;
    }
}

}  // namespace
}  // namespace tandrel::platform
