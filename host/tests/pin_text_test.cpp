// Enumeration, range and number texts read as a host reads them.
#include "host/PinText.h"

#include <gtest/gtest.h>

using tbhost::EnumDomain;
using tbhost::ParseEnumText;

TEST(PinText, ReadsListsWithValuesAndBareLabels) {
    EnumDomain d;
    std::string error;
    ASSERT_TRUE(ParseEnumText("All=0,Note Off=128,Polyphonic Key Pressure=160,Pitch Bend=224", &d, &error));
    ASSERT_EQ(4u, d.items.size());
    EXPECT_EQ("Polyphonic Key Pressure", d.items[2].label);
    EXPECT_EQ(224, d.items[3].value);
    int32_t value = -1;
    EXPECT_TRUE(d.ValueOf("Note Off", &value));
    EXPECT_EQ(128, value);
    EXPECT_TRUE(d.ValueOf("224", &value));
    EXPECT_FALSE(d.ValueOf("225", &value));

    ASSERT_TRUE(ParseEnumText("Off/On,Trigger", &d, &error));
    EXPECT_TRUE(d.ValueOf("Trigger", &value));
    EXPECT_EQ(1, value);
    ASSERT_TRUE(ParseEnumText("1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16", &d, &error));
    EXPECT_TRUE(d.ValueOf("1", &value));  // the label "1" is item 0
    EXPECT_EQ(0, value);
    EXPECT_TRUE(d.ValueOf("16", &value));
    EXPECT_EQ(15, value);
}

TEST(PinText, ReadsRangesWithOrWithoutABlank) {
    EnumDomain d;
    std::string error;
    for (const char* text : {"range:0,127", "range: 0,127"}) {
        ASSERT_TRUE(ParseEnumText(text, &d, &error)) << text;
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
    for (const char* text : {"", "a,,b", "a=", "a=x", "range:5", "range:9,1", "range:a,b", "x,"})
        EXPECT_FALSE(ParseEnumText(text, &d, &error)) << text;
}
