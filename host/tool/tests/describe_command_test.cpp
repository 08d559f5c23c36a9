// tbhost describe, run as a user runs it.
#include "host/tool/tests/ToolRun.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace {

using tooltest::kModules;
using tooltest::Lib;
using tooltest::Result;
using tooltest::Tbhost;

}  // namespace

// Runs tbhost describe on each module in kModules as a user would, once as text and once with
// --json, and checks that every pin name in the JSON also appears in the text.
TEST(Tool, DescribesEveryModuleAsTextAndJson) {
    for (const auto& m : kModules) {
        const Result text = Tbhost({"describe", Lib(m.module)});
        EXPECT_EQ(0, text.exit_code) << text.output;
        // The text form puts the name after a "Name:" label padded to a fixed width, so the search
        // needs that exact spacing.
        EXPECT_NE(std::string::npos, text.output.find(std::string("Name:       ") + m.name)) << text.output;
        const Result json = Tbhost({"describe", "--json", Lib(m.module)});
        ASSERT_EQ(0, json.exit_code) << json.output;
        const nlohmann::json parsed = nlohmann::json::parse(json.out);
        EXPECT_EQ(m.name, parsed["name"]);
        // An ASSERT, so a wrong pin count stops before the loop below walks the pins.
        ASSERT_EQ(m.pins, parsed["pins"].size()) << m.module;
        for (const auto& pin : parsed["pins"])
            EXPECT_NE(std::string::npos, text.output.find(pin["name"].get<std::string>())) << m.module;
    }
    // Pin and item indexes count from zero in the JSON's order.
    const nlohmann::json sievo = nlohmann::json::parse(Tbhost({"describe", "--json", Lib("sievo")}).out);
    EXPECT_EQ("Note On", sievo["pins"][1]["items"][2]["label"]);
    EXPECT_EQ(144, sievo["pins"][1]["items"][2]["value"]);
    EXPECT_EQ(127, sievo["pins"][5]["range"]["high"]);
    EXPECT_EQ("2", sievo["pins"][2]["default_label"]);         // the default "1" is the value 1, labelled "2"
    EXPECT_FALSE(sievo["pins"][3].contains("default_label"));  // 16 lies past the list's values
    const nlohmann::json reelix = nlohmann::json::parse(Tbhost({"describe", "--json", Lib("reelix")}).out);
    EXPECT_EQ("factory", reelix["revision"]);
    EXPECT_EQ(2080, reelix["flags"]);
    // The id is compared as printed, trailing space included.
    EXPECT_EQ("morvane Reelix2 module ", reelix["id"]);
}
