// The firewall rules' netsh commands for the installed programs: what is added, what is cleared
// first, what the uninstaller removes, and the arguments the helper refuses.
#include "launcher/windows/firewall_plan.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tandrel::launcher::firewall {
namespace {

TEST(FirewallPlan, AddingClearsTheProgramsRulesThenAllowsEachPortFromTheLocalNetwork) {
    const auto request =
        parse_request({"add", "C:\\users\\J\xc3\xb6rg\\Tandrel\\", "UDP=8888", "TCP=8889"});
    ASSERT_TRUE(request);
    EXPECT_EQ(request->folder, "C:\\users\\J\xc3\xb6rg\\Tandrel");
    const Commands commands = commands_for(*request);
    const std::string folder = "C:\\users\\J\xc3\xb6rg\\Tandrel\\";
    EXPECT_EQ(commands.clear, (std::vector<std::string>{
                                  "advfirewall firewall delete rule name=all dir=in program=\"" +
                                      folder + "tandrel.exe\"",
                                  "advfirewall firewall delete rule name=all dir=in program=\"" +
                                      folder + "tandrel-cli.exe\""}));
    std::vector<std::string> rules, undo;
    for (const char* program : {"tandrel.exe", "tandrel-cli.exe"}) {
        for (const char* port : {"protocol=UDP localport=8888", "protocol=TCP localport=8889"}) {
            const std::string filter =
                " dir=in program=\"" + folder + program + "\" " + std::string(port);
            rules.push_back("advfirewall firewall add rule name=\"Tandrel\" action=allow" + filter +
                            " profile=private,domain remoteip=localsubnet enable=yes");
            undo.push_back("advfirewall firewall delete rule name=\"Tandrel\"" + filter);
        }
    }
    EXPECT_EQ(commands.rules, rules);
    EXPECT_EQ(commands.undo, undo);

    // The uninstaller removes exactly those rules and clears nothing else.
    const auto removal = parse_request({"remove", folder, "UDP=8888", "TCP=8889"});
    ASSERT_TRUE(removal);
    const Commands removed = commands_for(*removal);
    EXPECT_TRUE(removed.clear.empty());
    EXPECT_EQ(removed.rules, undo);
}

TEST(FirewallPlan, UnusableArgumentsAreRefused) {
    const std::vector<std::vector<std::string>> refused = {
        {},
        {"add"},
        {"add", "C:\\Tandrel"},                    // no port
        {"open", "C:\\Tandrel", "UDP=8888"},       // no such action
        {"add", "Tandrel", "UDP=8888"},            // not absolute
        {"add", "\\\\server\\share", "UDP=8888"},  // not a drive path
        {"add", "C:\\", "UDP=8888"},               // the drive itself
        {"add", "C:\\Tan\"drel", "UDP=8888"},      // a quote would end the path
        {"add", "C:\\Tan\ndrel", "UDP=8888"},      // a control character
        {"add", "C:\\Tandrel", "ICMP=8888"},       // another protocol
        {"add", "C:\\Tandrel", "UDP=0"},           // outside 1..65535
        {"add", "C:\\Tandrel", "UDP=65536"},
        {"add", "C:\\Tandrel", "UDP=08888"},
        {"add", "C:\\Tandrel", "UDP=88a8"},
        {"add", "C:\\Tandrel", "UDP=8888", "TCP 8889"},
    };
    for (const auto& args : refused)
        EXPECT_FALSE(parse_request(args)) << ::testing::PrintToString(args);
    EXPECT_EQ(parse_port("TCP=65535"), (Port{"TCP", 65535}));
    EXPECT_EQ(parse_port("UDP=1"), (Port{"UDP", 1}));
}

}  // namespace
}  // namespace tandrel::launcher::firewall
