// A standard's and a check's numbers read exactly: what reads, how it is
// kept, and a value on the edge of its tolerance, where a binary fraction
// would decide the other way.
#include "ledger/decimal.h"

#include <gtest/gtest.h>

#include <optional>

namespace quillet::ledger {
namespace {

TEST(Decimal, WhatReadsAndHowItIsKept) {
    struct Case {
        const char* text;
        std::optional<std::int64_t> millionths;
        const char* kept;
    };
    const Case cases[] = {
        {"0.400", 400000, "0.400"},
        {" 0,08 ", 80000, "0.08"},
        {"-0.005", -5000, "-0.005"},
        {"+1", 1000000, "1"},
        {"12", 12000000, "12"},
        {"999999.999999", 999999999999, "999999.999999"},
        {"1000000", std::nullopt, ""},       // seven whole digits
        {"0.1234567", std::nullopt, ""},     // seven places
        {"0.", std::nullopt, ""},
        {".5", std::nullopt, ""},
        {"", std::nullopt, ""},
        {"-", std::nullopt, ""},
        {"0.4 mg/L", std::nullopt, ""},
        {"1e-3", std::nullopt, ""},
        {"0.4.0", std::nullopt, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(ParseDecimal(c.text), c.millionths);
        EXPECT_EQ(DecimalText(c.text), c.kept);
    }
}

TEST(Decimal, Tolerances) {
    struct Case {
        const char* text;
        bool reads;
        std::int64_t value;
        bool percent;
        const char* kept;
    };
    const Case cases[] = {
        {"0.010", true, 10000, false, "0.010"},
        {"5%", true, 500, true, "5%"},
        {" 2,5 % ", true, 250, true, "2.5%"},
        {"100%", true, 10000, true, "100%"},
        {"0", true, 0, false, "0"},
        {"100.01%", false, 0, false, ""},
        {"0.125%", false, 0, false, ""},  // a percentage has two places at most
        {"-0.010", false, 0, false, ""},
        {"%", false, 0, false, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        const std::optional<Tolerance> t = ParseTolerance(c.text);
        ASSERT_EQ(t.has_value(), c.reads);
        EXPECT_EQ(ToleranceText(c.text), c.kept);
        if (!t) continue;
        EXPECT_EQ(t->value, c.value);
        EXPECT_EQ(t->percent, c.percent);
    }
}

TEST(Decimal, TheEdgesOfATolerancePass) {
    struct Case {
        const char* found;
        const char* target;
        const char* tolerance;
        bool within;
    };
    const Case cases[] = {
        // 0.41 - 0.40 is 0.010000000000000009 in binary fractions.
        {"0.410", "0.400", "0.010", true},
        {"0.390", "0.400", "0.010", true},
        {"0.410001", "0.400", "0.010", false},
        {"0.389999", "0.400", "0.010", false},
        {"0.420", "0.400", "5%", true},   // 5 % of 0.400 is 0.020
        {"0.380", "0.400", "5%", true},
        {"0.420001", "0.400", "5%", false},
        {"0.081", "0.080", "1.25%", true},   // 1.25 % of 0.080 is 0.001
        {"0.081001", "0.080", "1.25%", false},
        {"-0.010", "0.000", "0.010", true},  // a blank's reading around zero
        {"0.001", "0.000", "5%", false},     // a percentage of zero is zero
        {"999999.999999", "-999999.999999", "100%", false},
        {"999999.999999", "999999.999999", "0", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.found) + " against " + c.target + " +- " + c.tolerance);
        EXPECT_EQ(WithinTolerance(*ParseDecimal(c.found), *ParseDecimal(c.target), *ParseTolerance(c.tolerance)),
                  c.within);
    }
}

}  // namespace
}  // namespace quillet::ledger
