#include "state/server_state.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <cctype>
#include <filesystem>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "foundation/logging.hpp"
#include "platform/system.hpp"
#include "support/temp_dir.hpp"

namespace tandrel::state {
namespace {

using tandrel::testing::read_text;
using tandrel::testing::TempDir;
using tandrel::testing::write_text;

bool exists(const std::string& path) {
    std::error_code ignored;
    return std::filesystem::exists(std::filesystem::symlink_status(path, ignored));
}

unsigned mode_of(const std::string& path) {
    struct stat info {};
    EXPECT_EQ(::stat(path.c_str(), &info), 0) << path;
    return info.st_mode & 07777;
}

// Whether a temporary file of a save is left in `folder`.
bool temporary_left(const std::string& folder) {
    std::error_code ignored;
    for (const auto& entry : std::filesystem::directory_iterator(folder, ignored)) {
        if (entry.path().filename().string().find(".tmp") != std::string::npos) return true;
    }
    return false;
}

// Runs `body` on a thread of its own; false when it has not returned within five seconds
// (the thread is then left behind, blocked).
template <class Body>
bool returns_promptly(Body body) {
    auto finished = std::make_shared<std::promise<void>>();
    std::future<void> done = finished->get_future();
    std::thread([finished, body] {
        body();
        finished->set_value();
    }).detach();
    return done.wait_for(std::chrono::seconds(5)) == std::future_status::ready;
}

bool is_generated_id(const json::Value& id) {
    static const std::regex sixteen_hex("^[0-9a-f]{16}$");
    return id.is_string() && std::regex_match(id.as_string(), sixteen_hex);
}

// The exact text of a file holding `id` (already in JSON form) and no devices.
std::string empty_state_text(const std::string& id_json) {
    return "{\n  \"server_id\": " + id_json + ",\n  \"authorized_devices\": {}\n}";
}

// Sets the process umask for the lifetime of the object.
class UmaskGuard {
  public:
    explicit UmaskGuard(mode_t mask) : previous_(::umask(mask)) {}
    ~UmaskGuard() { ::umask(previous_); }

  private:
    mode_t previous_;
};

// A temporary folder with a state path in it, and the log lines captured meanwhile.
class ServerStateTest : public ::testing::Test {
  protected:
    void SetUp() override { log::testing::reset(&log_); }
    void TearDown() override { log::testing::reset(); }

    std::string logged() const { return log_.str(); }
    void forget_log() { log_.str({}); }

    TempDir dir_;
    const std::string path_ = dir_.file("server_state.json");

  private:
    std::ostringstream log_;
};

// ---- No file ---------------------------------------------------------------------------------

TEST_F(ServerStateTest, MissingFileIsCreatedAtOnceOwnerOnlyWithAFreshIdentity) {
    const UmaskGuard open_umask(0);
    const ServerState state = ServerState::load_or_create(path_);

    ASSERT_TRUE(is_generated_id(state.server_id())) << json::to_wire(state.server_id());
    EXPECT_EQ(state.device_count(), 0u);
    EXPECT_EQ(state.path(), path_);
    EXPECT_EQ(read_text(path_), empty_state_text("\"" + state.server_id().as_string() + "\""));
    EXPECT_EQ(mode_of(path_), 0600u);
    EXPECT_FALSE(temporary_left(dir_.path()));
    EXPECT_FALSE(exists(path_ + ".corrupt"));
    EXPECT_EQ(logged(), "");
}

TEST_F(ServerStateTest, EveryCreatedStateHasItsOwnIdentity) {
    TempDir other;
    const ServerState first = ServerState::load_or_create(path_);
    const ServerState second = ServerState::load_or_create(other.file("server_state.json"));
    EXPECT_NE(first.server_id(), second.server_id());
}

// ---- Files another user of the machine could have planted -------------------------------------

// What a save writes never goes through a link or a FIFO planted under a temporary name.
TEST_F(ServerStateTest, PlantedTemporaryFilesAreNeverWrittenThrough) {
    const std::string victim = dir_.file("victim");
    write_text(victim, "precious");
    std::filesystem::create_symlink(victim, path_ + ".tmp");
    ASSERT_EQ(::mkfifo((path_ + ".tmp-0000000000000000").c_str(), 0600), 0);

    ServerState state(json::Value("abc"), {}, path_);
    ASSERT_TRUE(returns_promptly([&] { state.add_device("t", "Phone"); }));

    EXPECT_EQ(read_text(victim), "precious");
    EXPECT_TRUE(std::filesystem::is_regular_file(std::filesystem::symlink_status(path_)));
    EXPECT_EQ(mode_of(path_), 0600u);
    EXPECT_EQ(ServerState::load_or_create(path_).device_count(), 1u);
}

// A state file is trusted only when it is a regular file of this user that no one else may
// write; anything else is moved aside like an unreadable file, and its tokens are not accepted.
TEST_F(ServerStateTest, OnlyAPrivateRegularFileOfThisUserIsTrusted) {
    struct Case {
        const char* label;
        std::function<void(const std::string& path, const std::string& planted)> plant;
        bool needs_superuser;
    };
    const Case cases[] = {
        {"link to a file of the attacker",
         [](const std::string& path, const std::string& planted) {
             std::filesystem::create_symlink(planted, path);
         },
         false},
        {"writable by the group",
         [](const std::string& path, const std::string& planted) {
             std::filesystem::copy_file(planted, path);
             ::chmod(path.c_str(), 0620);
         },
         false},
        {"writable by everyone",
         [](const std::string& path, const std::string& planted) {
             std::filesystem::copy_file(planted, path);
             ::chmod(path.c_str(), 0666);
         },
         false},
        {"owned by another user",
         [](const std::string& path, const std::string& planted) {
             std::filesystem::copy_file(planted, path);
             ::chmod(path.c_str(), 0600);
             EXPECT_EQ(::chown(path.c_str(), 65534, 65534), 0);
         },
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        if (c.needs_superuser && ::geteuid() != 0) continue;
        TempDir dir;
        const std::string path = dir.file("server_state.json");
        const std::string planted = dir.file("planted.json");
        write_text(planted,
                   R"({"server_id": "evil", "authorized_devices": {"planted": {"name": "x"}}})");
        ::chmod(planted.c_str(), 0600);
        c.plant(path, planted);

        const ServerState state = ServerState::load_or_create(path);
        EXPECT_FALSE(state.has_token("planted"));
        EXPECT_TRUE(is_generated_id(state.server_id()));
        EXPECT_TRUE(exists(path + ".corrupt"));
        EXPECT_TRUE(std::filesystem::is_regular_file(std::filesystem::symlink_status(path)));
        EXPECT_EQ(mode_of(path), 0600u);
        EXPECT_EQ(read_text(planted),
                  R"({"server_id": "evil", "authorized_devices": {"planted": {"name": "x"}}})");
    }
}

TEST_F(ServerStateTest, AFifoAtTheStatePathNeverBlocksTheStart) {
    ASSERT_EQ(::mkfifo(path_.c_str(), 0600), 0);
    std::optional<ServerState> state;
    ASSERT_TRUE(returns_promptly([&] { state = ServerState::load_or_create(path_); }));
    EXPECT_TRUE(is_generated_id(state->server_id()));
    EXPECT_TRUE(std::filesystem::is_regular_file(path_));
}

TEST_F(ServerStateTest, EmptyPathNeverWritesAnything) {
    TempDir work;
    const auto previous = std::filesystem::current_path();
    std::filesystem::current_path(work.path());

    ServerState state = ServerState::load_or_create("");
    state.add_device("token", "Phone");
    EXPECT_EQ(state.unpair_all(), 1u);
    state.save();

    std::filesystem::current_path(previous);
    EXPECT_TRUE(is_generated_id(state.server_id()));
    EXPECT_TRUE(std::filesystem::is_empty(work.path()));
    EXPECT_EQ(logged(), "");
}

// ---- Unreadable files ------------------------------------------------------------------------

struct UnreadableCase {
    const char* label;
    std::string content;
    const char* reason;  // nullptr: the reader's own wording
};

const UnreadableCase unreadable_cases[] = {
    {"array root", "[]", "state root is not an object"},
    {"number root", "42", "state root is not an object"},
    {"string root", "\"state\"", "state root is not an object"},
    {"null root", "null", "state root is not an object"},
    {"device list", R"({"server_id": "abc", "authorized_devices": ["x"]})",
     "authorized_devices is not an object"},
    {"device number", R"({"authorized_devices": 1})", "authorized_devices is not an object"},
    {"device text", R"({"authorized_devices": "x"})", "authorized_devices is not an object"},
    {"device true", R"({"authorized_devices": true})", "authorized_devices is not an object"},
    {"invalid JSON", "{\"server_id\": ", nullptr},
    {"empty file", "", nullptr},
    {"byte-order mark", "\xEF\xBB\xBF{}", nullptr},
    {"invalid UTF-8", "{\"server_id\": \"ab\xFF\"}", nullptr},
};

TEST_F(ServerStateTest, UnreadableFileIsKeptAsCorruptAndReplaced) {
    for (const UnreadableCase& c : unreadable_cases) {
        SCOPED_TRACE(c.label);
        TempDir dir;
        const std::string path = dir.file("server_state.json");
        write_text(path + ".corrupt", "an older corrupt file");
        write_text(path, c.content);
        forget_log();

        const ServerState state = ServerState::load_or_create(path);

        const std::string head = "state file " + path + " unreadable (";
        const std::string tail = "); regenerating (old file kept as " + path + ".corrupt)\n";
        const std::string line = logged();
        if (c.reason != nullptr) {
            EXPECT_EQ(line, head + c.reason + tail);
        } else {
            ASSERT_GT(line.size(), head.size() + tail.size()) << line;
            EXPECT_EQ(line.substr(0, head.size()), head);
            EXPECT_EQ(line.substr(line.size() - tail.size()), tail);
            EXPECT_EQ(line.find('\n'), line.size() - 1) << "one line only";
        }
        EXPECT_EQ(read_text(path + ".corrupt"), c.content);
        ASSERT_TRUE(is_generated_id(state.server_id()));
        EXPECT_EQ(state.device_count(), 0u);
        EXPECT_EQ(read_text(path), empty_state_text("\"" + state.server_id().as_string() + "\""));
        EXPECT_EQ(mode_of(path), 0600u);
    }
}

TEST_F(ServerStateTest, StatePathThatCannotBeReadIsMovedAsideToo) {
    std::filesystem::create_directory(path_);

    const ServerState state = ServerState::load_or_create(path_);

    EXPECT_EQ(logged().rfind("state file " + path_ + " unreadable (", 0), 0u) << logged();
    EXPECT_TRUE(std::filesystem::is_directory(path_ + ".corrupt"));
    EXPECT_EQ(read_text(path_), empty_state_text("\"" + state.server_id().as_string() + "\""));
}

// ---- Readable files --------------------------------------------------------------------------

TEST_F(ServerStateTest, EmptyObjectIsAcceptedWithAnIdentityWrittenOnlyAtTheNextSave) {
    write_text(path_, "{}");

    const ServerState first = ServerState::load_or_create(path_);
    const ServerState second = ServerState::load_or_create(path_);

    EXPECT_EQ(logged(), "");
    EXPECT_FALSE(exists(path_ + ".corrupt"));
    ASSERT_TRUE(is_generated_id(first.server_id()));
    ASSERT_TRUE(is_generated_id(second.server_id()));
    EXPECT_NE(first.server_id(), second.server_id());
    EXPECT_EQ(read_text(path_), "{}");

    first.save();
    EXPECT_EQ(read_text(path_), empty_state_text("\"" + first.server_id().as_string() + "\""));
    EXPECT_EQ(ServerState::load_or_create(path_).server_id(), first.server_id());
}

TEST_F(ServerStateTest, EmptyDeviceValuesMeanNoDevices) {
    for (const char* devices : {"null", "[]", "0", "0.0", "\"\"", "false", "{}"}) {
        SCOPED_TRACE(devices);
        const std::string text =
            std::string(R"({"server_id": "abc", "authorized_devices": )") + devices + "}";
        write_text(path_, text);
        forget_log();

        const ServerState state = ServerState::load_or_create(path_);

        EXPECT_EQ(logged(), "");
        EXPECT_EQ(state.device_count(), 0u);
        EXPECT_EQ(state.server_id(), json::Value("abc"));
        EXPECT_EQ(read_text(path_), text) << "loading writes nothing";
    }
}

TEST_F(ServerStateTest, EmptyIdentityIsReplacedByAGeneratedOne) {
    for (const char* id : {"0", "0.0", "\"\"", "null", "false", "[]", "{}"}) {
        SCOPED_TRACE(id);
        const std::string text = std::string(R"({"server_id": )") + id + "}";
        write_text(path_, text);

        const ServerState state = ServerState::load_or_create(path_);

        EXPECT_TRUE(is_generated_id(state.server_id())) << json::to_wire(state.server_id());
        EXPECT_EQ(read_text(path_), text);
    }
}

TEST_F(ServerStateTest, AnyOtherIdentityIsKeptAndWrittenBackAsStored) {
    for (const char* id :
         {"\"abc\"", "12345", "-7", "123456789012345678901234567890", "1.5", "true", "\"0\""}) {
        SCOPED_TRACE(id);
        write_text(path_, std::string(R"({"server_id": )") + id + "}");

        const ServerState state = ServerState::load_or_create(path_);
        state.save();

        EXPECT_EQ(json::to_wire(state.server_id()), id);
        EXPECT_EQ(read_text(path_), empty_state_text(id));
    }
    EXPECT_EQ(logged(), "");
}

TEST_F(ServerStateTest, RecordsAreKeptAsStoredAndOtherTopLevelMembersDropped) {
    write_text(path_, R"({"version": 3,
        "authorized_devices": {
            "zeta": {"name": "Old phone", "paired_at": "2024-01-02T03:04:05Z",
                     "note": [1, {"x": null}]},
            "alpha": {"name": "Tablet"}},
        "server_id": "abc", "extra": true})");

    ServerState state = ServerState::load_or_create(path_);
    ASSERT_EQ(state.device_count(), 2u);
    EXPECT_TRUE(state.has_token("zeta"));
    state.save();

    EXPECT_EQ(read_text(path_), R"({
  "server_id": "abc",
  "authorized_devices": {
    "zeta": {
      "name": "Old phone",
      "paired_at": "2024-01-02T03:04:05Z",
      "note": [
        1,
        {
          "x": null
        }
      ]
    },
    "alpha": {
      "name": "Tablet"
    }
  }
})");
}

// ---- Devices ---------------------------------------------------------------------------------

TEST_F(ServerStateTest, AddDeviceWritesANamedTimestampedRecordAtOnce) {
    ServerState state(json::Value("abc"), {}, path_);
    const std::string before = platform::utc_timestamp();
    state.add_device("token-1", "Pixel 8");
    state.add_device("token-2", "");
    const std::string after = platform::utc_timestamp();

    const json::Object devices = state.authorized_devices();
    ASSERT_EQ(devices.size(), 2u);
    static const std::regex stamp("^[0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9]{2}:[0-9]{2}:[0-9]{2}Z$");
    const std::vector<std::pair<std::string, std::string>> expected = {{"token-1", "Pixel 8"},
                                                                       {"token-2", "unknown"}};
    auto member = devices.begin();
    for (const auto& [token, name] : expected) {
        SCOPED_TRACE(token);
        ASSERT_EQ(member->first, token);
        const json::Object& record = member->second.as_object();
        ASSERT_EQ(record.size(), 2u);
        EXPECT_EQ(record.begin()->first, "name");
        EXPECT_EQ(record.begin()->second, json::Value(name));
        const std::string& paired_at = record.find("paired_at")->as_string();
        EXPECT_TRUE(std::regex_match(paired_at, stamp)) << paired_at;
        EXPECT_LE(before, paired_at);
        EXPECT_LE(paired_at, after);
        ++member;
    }
    EXPECT_EQ(read_text(path_), state.serialise());
    EXPECT_EQ(ServerState::load_or_create(path_).authorized_devices(), devices);
}

TEST_F(ServerStateTest, PairingATokenAgainReplacesItsRecordInPlace) {
    ServerState state(json::Value("abc"), {}, path_);
    state.add_device("first", "A");
    state.add_device("second", "B");
    state.add_device("first", "C");

    const json::Object devices = state.authorized_devices();
    ASSERT_EQ(devices.size(), 2u);
    EXPECT_EQ(devices.begin()->first, "first");
    EXPECT_EQ(*devices.find("first")->find("name"), json::Value("C"));
}

TEST_F(ServerStateTest, NonAsciiNamesAreWrittenAsLowercaseEscapes) {
    ServerState state(json::Value("abc"), {}, path_);
    state.add_device("t", "Zo\xC3\xAB's phone \xF0\x9F\x98\x80");

    const std::string text = read_text(path_);
    EXPECT_NE(text.find(R"("name": "Zo\u00eb's phone \ud83d\ude00")"), std::string::npos) << text;
    for (unsigned char c : text)
        EXPECT_LT(c, 0x80u);
    const json::Object reloaded = ServerState::load_or_create(path_).authorized_devices();
    EXPECT_EQ(*reloaded.find("t")->find("name"),
              json::Value("Zo\xC3\xAB's phone \xF0\x9F\x98\x80"));
}

TEST_F(ServerStateTest, FileHoldsTheExactIndentedFormWithoutTrailingLineBreak) {
    json::Object devices;
    json::Object record;
    record.set("name", "Pixel");
    record.set("paired_at", "2024-05-06T07:08:09Z");
    devices.set("tok", record);
    ServerState state(json::Value("0123456789abcdef"), devices, path_);
    state.save();

    EXPECT_EQ(read_text(path_), R"({
  "server_id": "0123456789abcdef",
  "authorized_devices": {
    "tok": {
      "name": "Pixel",
      "paired_at": "2024-05-06T07:08:09Z"
    }
  }
})");
}

TEST_F(ServerStateTest, UnpairAllCountsForgetsAndSavesEvenWhenEmpty) {
    ServerState state(json::Value("abc"), {}, path_);
    EXPECT_EQ(state.unpair_all(), 0u);
    EXPECT_EQ(read_text(path_), empty_state_text("\"abc\""));

    state.add_device("a", "A");
    state.add_device("b", "B");
    state.add_device("c", "C");
    EXPECT_EQ(state.unpair_all(), 3u);
    EXPECT_EQ(state.device_count(), 0u);
    EXPECT_FALSE(state.has_token("a"));
    EXPECT_EQ(read_text(path_), empty_state_text("\"abc\""));
}

TEST_F(ServerStateTest, HasTokenMatchesOnlyEqualTexts) {
    const ServerState empty(json::Value("abc"));
    for (const char* candidate : {"", "first", "\xC3\xA9"})
        EXPECT_FALSE(empty.has_token(candidate));

    ServerState state(json::Value("abc"));
    for (const char* token : {"first", "middle", "last"})
        state.add_device(token, "phone");

    const struct {
        std::string candidate;
        bool found;
    } cases[] = {
        {"first", true},
        {"middle", true},
        {"last", true},
        {"", false},
        {"firs", false},
        {"first ", false},
        {"FIRST", false},
        {"f\xC3\xAFrst", false},
        {"last\xF0\x9F\x98\x80", false},
        {"\xFF\xFE", false},
        {std::string("la\0st", 5), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.candidate);
        EXPECT_EQ(state.has_token(c.candidate), c.found);
    }
}

TEST_F(ServerStateTest, ConcurrentPairingsAreAllKeptAndSaved) {
    ServerState state(json::Value("abc"), {}, path_);
    constexpr int threads = 4, per_thread = 10;
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; ++t) {
        workers.emplace_back([&state, t] {
            for (int i = 0; i < per_thread; ++i) {
                state.add_device("t" + std::to_string(t) + "-" + std::to_string(i), "phone");
                EXPECT_TRUE(state.has_token("t" + std::to_string(t) + "-0"));
            }
        });
    }
    for (std::thread& worker : workers)
        worker.join();

    EXPECT_EQ(state.device_count(), std::size_t{threads * per_thread});
    EXPECT_EQ(ServerState::load_or_create(path_).device_count(), std::size_t{threads * per_thread});
    EXPECT_EQ(logged(), "");
}

// ---- Failed saves ----------------------------------------------------------------------------

struct SaveFailure {
    const char* label;
    // Prepares `dir` and returns the state path in it that cannot be saved to.
    std::string (*prepare)(const TempDir& dir);
    bool needs_permission_checks;  // the superuser writes into read-only folders
};

const SaveFailure save_failures[] = {
    {"missing folder", [](const TempDir& dir) { return dir.file("missing/server_state.json"); },
     false},
    {"folder is a file",
     [](const TempDir& dir) {
         write_text(dir.file("plain"), "");
         return dir.file("plain/server_state.json");
     },
     false},
    {"state path is a folder",
     [](const TempDir& dir) {
         std::filesystem::create_directories(dir.file("server_state.json/inside"));
         return dir.file("server_state.json");
     },
     false},
    {"read-only folder",
     [](const TempDir& dir) {
         std::filesystem::create_directory(dir.file("locked"));
         write_text(dir.file("locked/server_state.json"), "previous");
         ::chmod(dir.file("locked").c_str(), 0500);
         return dir.file("locked/server_state.json");
     },
     true},
};

std::ostream& operator<<(std::ostream& out, const SaveFailure& failure) {
    return out << failure.label;
}

class FailedSaveTest : public ServerStateTest, public ::testing::WithParamInterface<SaveFailure> {};

TEST_P(FailedSaveTest, IsLoggedLeavesNoTemporaryFileAndKeepsNoUnsavedPairing) {
    if (GetParam().needs_permission_checks && ::geteuid() == 0) {
        GTEST_SKIP() << "the superuser ignores folder permissions";
    }
    const std::string path = GetParam().prepare(dir_);
    std::optional<std::string> previous;
    if (std::filesystem::is_regular_file(path)) previous = read_text(path);

    json::Object kept;
    kept.set("kept", json::Object{});
    ServerState state(json::Value("abc"), kept, path);
    EXPECT_THROW(state.add_device("token", "Phone"), SaveError);

    const std::string head = "failed to save state to " + path + ": ";
    const std::string line = logged();
    ASSERT_GT(line.size(), head.size() + 1) << line;
    EXPECT_EQ(line.substr(0, head.size()), head);
    EXPECT_EQ(line.find('\n'), line.size() - 1) << "one line only";
    EXPECT_FALSE(temporary_left(std::filesystem::path(path).parent_path().string()));
    if (previous) {
        EXPECT_EQ(read_text(path), *previous);
    }
    EXPECT_FALSE(state.has_token("token")) << "a pairing that was not saved is not kept";
    EXPECT_TRUE(state.has_token("kept"));

    // Other changes keep the state in memory authoritative.
    EXPECT_EQ(state.unpair_all(), 1u);
    EXPECT_EQ(state.device_count(), 0u);
}

std::string failure_name(const ::testing::TestParamInfo<SaveFailure>& param) {
    std::string name = param.param.label;
    for (char& c : name) {
        if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
    }
    return name;
}

INSTANTIATE_TEST_SUITE_P(Cases, FailedSaveTest, ::testing::ValuesIn(save_failures), failure_name);

}  // namespace
}  // namespace tandrel::state
