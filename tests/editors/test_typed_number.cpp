// Numbers typed into the editors' boxes.
#include "app/model/typed_number.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

// One row of a table: the text typed, the unit of the box it is typed into, and the value it must
// read as, left empty in the rows that must be refused.
struct TCase {
    const char* Text;
    const char* Unit;
    std::optional<double> Value;
};

TEST(TypedNumber, ReadsDecimalsMultipliersAndTheBoxUnit)
{
    const TCase cases[] = {
        {"1k", "Hz", 1000},
        {"2,5k", "Hz", 2500},
        {"2.5k", "Hz", 2500},
        {"2,5 kHz", "Hz", 2500},
        {"2,5 khz", "Hz", 2500},  // a unit of two letters or more, any case
        {"700m", "", 0.7},
        {"700 ms", "ms", 700},    // the box's unit, not milli + "s"
        {"3 m", "ms", 0.003},     // milli of the box's unit
        {"-3", "dB", -3},
        {"\u22123", "dB", -3},    // a typographic minus
        {"+4", "dB", 4},
        {"12 dB", "dB", 12},
        {"  12dB ", "dB", 12},
        {"3.50 m", "m", 3.5},     // metres win over milli
        {"3,50m", "m", 3.5},
        {"1,5", "", 1.5},
        {"1.5", "", 1.5},
        {".5", "", 0.5},
        {"5.", "", 5},
        {"-0", "", 0},
    };
    for (const TCase& c : cases) {
        const auto v = ParseTypedNumber(QString::fromUtf8(c.Text), QString::fromUtf8(c.Unit));
        // ASSERT rather than EXPECT, because the next line dereferences the optional and a refused
        // text would leave nothing to read; a failure ends the test there.
        ASSERT_TRUE(v.has_value()) << c.Text << " in " << c.Unit;
        EXPECT_NEAR(*v, *c.Value, 1e-9) << c.Text << " in " << c.Unit;
        // A typed "-0" must come back as plain zero; signbit is the only check that tells negative
        // zero from zero, since -0.0 == 0 holds.
        EXPECT_FALSE(std::signbit(*v) && *v == 0) << c.Text;
    }
}

TEST(TypedNumber, RefusesWhatIsNotANumberInTheBoxForm)
{
    const TCase cases[] = {
        {"abc", "", {}},       {"", "", {}},        {"   ", "", {}},     {"1M", "Hz", {}},
        {"1M", "m", {}},       // one-letter units keep their case
        {"12 dB", "Hz", {}},   // another box's unit
        {"2kk", "Hz", {}},     {"1,5,3", "", {}},   {"1.5.3", "", {}},   {"1e3", "", {}},
        {"k", "", {}},         {"--3", "", {}},     {"3 ft m", "m", {}}, {"nan", "", {}},
        {"inf", "", {}},
    };
    // Each row is checked on its own, so every refused text is reported with its unit rather than
    // stopping at the first.
    for (const TCase& c : cases)
        EXPECT_FALSE(ParseTypedNumber(QString::fromUtf8(c.Text), QString::fromUtf8(c.Unit)).has_value())
            << c.Text << " in " << c.Unit;
    // So many digits that the value overflows a double.
    EXPECT_FALSE(ParseTypedNumber(QString(400, QLatin1Char('9')) + "k").has_value());
}

TEST(TypedNumber, EveryBoxReadsBackWhatItShows)
{
    struct TShown {
        double Value;
        int Decimals;
        const char* Unit;
    };
    const TShown shown[] = {{3.5, 2, "m"},   {-0.004, 2, "dB"}, {1234.5, 1, "Hz"}, {0.707, 3, ""},
                            {12.25, 2, "ms"}, {480, 0, "spl"},  {11.48, 2, "ft"}};
    // Formats each value the way a box shows it, reads the text back with the same unit, and
    // allows half a unit of the last decimal shown, e.g. 0.0005 for 0.707 at three decimals.
    for (const TShown& s : shown) {
        const QString text = FormatTypedNumber(s.Value, s.Decimals, QString::fromUtf8(s.Unit));
        const auto back = ParseTypedNumber(text, QString::fromUtf8(s.Unit));
        ASSERT_TRUE(back.has_value()) << text.toStdString();
        EXPECT_NEAR(*back, s.Value, 0.5 * std::pow(10.0, -s.Decimals)) << text.toStdString();
        // And shows the same again.
        EXPECT_EQ(FormatTypedNumber(*back, s.Decimals, QString::fromUtf8(s.Unit)), text);
    }
    EXPECT_EQ(FormatTypedNumber(3.5, 2, "m"), "3.50 m");
    // At two decimals -0.001 rounds to zero and is shown without a minus sign.
    EXPECT_EQ(FormatTypedNumber(-0.001, 2, "dB"), "0.00 dB");
}

} // namespace
