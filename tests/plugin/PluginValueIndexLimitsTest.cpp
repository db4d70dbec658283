// The indexed members of the value classes (the raw value's integerValue, doubleValue,
// pointerValue and their setters; a typed value's item and remove; a sequence's value) at the
// ends of the index range, as a host program calls them: the largest and smallest integers, -1,
// 0, the last value, the count and one past it. Outside the values a getter answers 0 or nil and
// a setter changes nothing; -1 appends a raw value (the sanitizer build runs the host program
// with halt_on_error, so an overflow ends the run).
#include "PluginHost.h"
#include "PluginScript.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

const std::vector<std::string> kIndexes = {"2147483647", "-2147483648", "-2", "-1", "0", "2", "3", "4"};

struct Kind {
    const char* vr;
    const char* member;
    std::vector<std::string> values; // three values, as the script writes them and prints them back
    std::string replacement;         // what a setter tries to store at every index
    std::string none;                // what a getter answers where there is no value
};

} // namespace

TEST(PluginValueIndexLimits, GettersAndSettersAtTheEndsOfTheIndexRange) {
    const std::vector<Kind> kinds = {
        {"US", "integerValue", {"11", "22", "33"}, "99", "0"},
        {"SS", "integerValue", {"-11", "22", "-33"}, "99", "0"},
        {"UL", "integerValue", {"11", "22", "33"}, "99", "0"},
        {"SL", "integerValue", {"-11", "22", "-33"}, "99", "0"},
        {"FL", "doubleValue", {"0.5", "1.5", "-2.5"}, "9.5", "0"},
        {"FD", "doubleValue", {"0.5", "1.5", "-2.5"}, "9.5", "0"},
    };
    std::string text, expected;
    for (const Kind& k : kinds) {
        const std::string v = std::string("v") + k.vr, get = v + "." + k.member;
        text += v + " = FenraDicomValue.Constructor(\"" + k.vr + "\")\n";
        for (const std::string& value : k.values)
            text += get + "(-1) = " + value + "\n";
        // Every setter but -1 (which appends) at every index; only 0 and 2 hold a value.
        for (const std::string& i : kIndexes)
            if (i != "-1") text += get + "(" + i + ") = " + k.replacement + "\n";
        for (const std::string& i : kIndexes) {
            text += "print " + get + "(" + i + ")\n";
            expected += (i == "0" || i == "2" ? k.replacement : k.none) + "\n";
        }
        text += "print " + get + "(1)\n";
        expected += k.values[1] + "\n";
    }
    // Attribute tags and bytes through memory blocks: a block where there is a value, nil elsewhere.
    text += "ul = FenraDicomValue.Constructor(\"UL\")\n"
            "ul.integerValue(-1) = 1048616\n"
            "four = ul.pointerValue(0)\n"
            "at = FenraDicomValue.Constructor(\"AT\")\n"
            "at.pointerValue(-1) = four\n";
    for (const std::string& i : kIndexes) {
        if (i != "-1") text += "at.pointerValue(" + i + ") = four\n";
        text += "print at.pointerValue(" + i + ")\n";
        expected += std::string(i == "0" ? "MemoryBlock\n  Size = 4" : "nil") + "\n";
    }
    text += "tag = FenraDicomSystem.createDataElementValue(at)\nprint tag.stringValue\n";
    expected += "0x0028,0x0010\n";
    // The typed value of those three US values and a sequence of three items, both counting from
    // 1: outside them a getter gives nil, remove answers false and a setter changes nothing (a
    // sequence's setter just past its items would append one, and is not tried).
    text += "typed = FenraDicomSystem.createDataElementValue(vUS)\n"
            "one = typed.item(1)\n"
            "item = FenraDicomItem.Constructor()\n"
            "q = FenraDicomItemSequence.Constructor(4096)\n"
            "q.value(1) = item\nq.value(2) = item\nq.value(3) = item\n";
    for (const std::string i : {"2147483647", "-2147483648", "-2", "-1", "0", "4"}) {
        text += "print typed.item(" + i + ")\ntyped.item(" + i + ") = one\nprint typed.remove(" + i +
                ")\nprint q.value(" + i + ")\n";
        expected += "nil\nfalse\nnil\n";
        if (i != "4") text += "q.value(" + i + ") = item\n";
    }
    // Three values still, the first and last as they were (a typed value's text is its first).
    text += "print typed.valuesCount\nprint typed.stringValue\nlast = typed.item(3)\nprint last.stringValue\n"
            "print q.value(4)\n";
    expected += "3\n99\n99\nnil\n";
    testsupport::ScratchDir dir("plugin-index-limits");
    const std::string out = plugintest::successfulOutput(plugintest::runScript(dir, text));
    EXPECT_EQ(out, expected) << text;
}
