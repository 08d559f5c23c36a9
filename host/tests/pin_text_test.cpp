// Enumeration, range and number texts read as a host reads them.
#include "host/hosting/PinText.h"

#include <gtest/gtest.h>

using tbhost::EnumDomain;
using tbhost::ParseEnumText;

TEST(PinText, ReadsListsWithValuesAndBareLabels) {
    EnumDomain d;
    std::string error;
    // Label=value items keep their numbers, and a label may contain blanks.
    ASSERT_TRUE(ParseEnumText("All=0,Note Off=128,Polyphonic Key Pressure=160,Pitch Bend=224", &d, &error));
    ASSERT_EQ(4u, d.items.size());
    EXPECT_EQ("Polyphonic Key Pressure", d.items[2].label);
    EXPECT_EQ(224, d.items[3].value);
    // Bare labels take their position as value; "Off/On" stays one label, so "Trigger" is 1.
    ASSERT_TRUE(ParseEnumText("Off/On,Trigger", &d, &error));
    EXPECT_EQ(1, d.items[1].value);
}

TEST(PinText, AChoiceIsALabelFirstAndAValueWhereNoLabelSpellsIt) {
    EnumDomain d;
    std::string error;
    const struct {
        const char* domain;
        const char* choice;
        int32_t value;  // -1: refused
    } cases[] = {
        {"All=0,Note Off=128,Pitch Bend=224", "Note Off", 128},
        {"All=0,Note Off=128,Pitch Bend=224", "224", 224},
        {"All=0,Note Off=128,Pitch Bend=224", "value:224", 224},
        {"All=0,Note Off=128,Pitch Bend=224", "225", -1},
        {"All=0,Note Off=128,Pitch Bend=224", "note off", -1},
        {"1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16", "1", 0},  // the label "1" is item 0
        {"1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16", "16", 15},
        {"1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16", "value:1", 1},
        {"1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16", "value:15", 15},
        {"1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16", "value:16", 16},  // as the default of "Channel Max"
        {"1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16", "value:40000", -1},
        {"1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16", "17", -1},
        {"1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16", "0", 0},
        {"range:0,127", "127", 127},
        {"range:0,127", "value:0", 0},
        {"range:0,127", "value:128", -1},
        {"range:0,127", "128", -1},
        {"range:0,127", "value:", -1},
    };
    // A choice matches a label first, case-sensitively; an unmatched number is read as a value,
    // and "value:" skips the labels. In the 1 to 16 list, "1" is label 0, "0" matches no label and
    // is value 0, "value:16" is accepted though no item has that value, and "17" and "value:40000"
    // are refused.
    for (const auto& c : cases) {
        ASSERT_TRUE(ParseEnumText(c.domain, &d, &error));
        int32_t value = -1;
        EXPECT_EQ(c.value >= 0, d.ChoiceOf(c.choice, &value)) << c.domain << " / " << c.choice;
        if (c.value >= 0) {
            EXPECT_EQ(c.value, value) << c.domain << " / " << c.choice;
        }
    }
}

TEST(PinText, ADefaultIsAValueNeverALabel) {
    EnumDomain d;
    std::string error;
    int32_t value = -1;
    ASSERT_TRUE(ParseEnumText("1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16", &d, &error));
    // DefaultOf reads its text only as a value, never as a label.
    EXPECT_TRUE(d.DefaultOf("1", &value, &error));
    EXPECT_EQ(1, value);  // the value 1, the second channel; the label "1" would be 0
    EXPECT_TRUE(d.DefaultOf("16", &value, &error));
    EXPECT_EQ(16, value);  // past the list's values: the module starts there
    ASSERT_TRUE(ParseEnumText("latch=0,delaylatch=1", &d, &error));
    // A label is refused as a default, and so is 40000 for this list.
    EXPECT_FALSE(d.DefaultOf("latch", &value, &error));
    EXPECT_FALSE(d.DefaultOf("40000", &value, &error));
    ASSERT_TRUE(ParseEnumText("range:0,127", &d, &error));
    EXPECT_TRUE(d.DefaultOf("127", &value, &error));
    EXPECT_FALSE(d.DefaultOf("128", &value, &error));
    // A refused range default reports the bounds in error.
    EXPECT_NE(std::string::npos, error.find("0 to 127")) << error;
}

TEST(PinText, ReadsRangesWithOrWithoutABlank) {
    EnumDomain d;
    std::string error;
    for (const char* text : {"range:0,127", "range: 0,127"}) {
        ASSERT_TRUE(ParseEnumText(text, &d, &error)) << text;
        // Both bounds are inclusive.
        EXPECT_TRUE(d.is_range);
        EXPECT_TRUE(d.Contains(0));
        EXPECT_TRUE(d.Contains(127));
        EXPECT_FALSE(d.Contains(128));
        EXPECT_FALSE(d.Contains(-1));
    }
}

TEST(PinText, RefusesMalformedTexts) {
    EnumDomain d;
    std::string error;
    // Empty text, an empty item, a missing or non-numeric value, a one-bound, reversed or
    // non-numeric range and a trailing comma are all refused.
    for (const char* text : {"", "a,,b", "a=", "a=x", "range:5", "range:9,1", "range:a,b", "x,"})
        EXPECT_FALSE(ParseEnumText(text, &d, &error)) << text;
}
