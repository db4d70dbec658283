// Tests of the stand-in host through a probe plug-in: registration, calls of every type,
// properties, exceptions, console safety, built-in classes and scripts.
#include "HostRuntime.h"
#include "HostScript.h"
#include "TestFiles.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>

using namespace sylhost;

namespace {

// One host per process for the probe plug-in: a library is entered once per process.
HostRuntime& probeHost() {
    // The host is made on first use and never deleted, so every ProbeTest shares it and the probe
    // plug-in is loaded only once; a negative result from loadPlugin means the load failed, and
    // the loader's error text is printed with the failed expectation.
    static HostRuntime* host = [] {
        auto* h = new HostRuntime();
        std::string error;
        EXPECT_GE(h->loadPlugin(HOST_PROBE_PLUGIN, error), 0) << error;
        return h;
    }();
    return *host;
}

// Reading the probe's log also empties it: after the constructors log "base+child+", the next read
// returns only "child-base-", so each call sees just what happened since the one before.
std::string takeLog() {
    CallOutcome out = probeHost().callModule("ProbeModule", "takeLog", {});
    return out.result.text();
}

// Every test leaves as many host objects and strings alive as it found.
class ProbeTest : public ::testing::Test {
  protected:
    // The log is drained before the counts are taken, so a test sees only its own entries; the
    // snapshot of live objects and strings is what TearDown compares against, and any Value or
    // string a test keeps past its end shows up there as a leak.
    void SetUp() override {
        host = &probeHost();
        takeLog();
        objects = host->liveObjects();
        strings = host->liveStrings();
    }
    void TearDown() override {
        EXPECT_EQ(host->liveObjects(), objects);
        EXPECT_EQ(host->liveStrings(), strings);
    }
    // Runs a "Class.method" or "Module.function" target with text arguments, which the host
    // converts to the declared types, and returns the host's description of the result; refusal
    // below is its mirror and returns the error text for find() checks.
    std::string call(const std::string& target, const std::vector<std::string>& args) {
        CallOutcome out = host->callText(target, args);
        EXPECT_TRUE(out.ok) << out.error;
        return host->describe(out.result);
    }
    std::string refusal(const std::string& target, const std::vector<std::string>& args) {
        CallOutcome out = host->callText(target, args);
        EXPECT_FALSE(out.ok);
        return out.error;
    }
    HostRuntime* host = nullptr;
    size_t objects = 0, strings = 0;
};

} // namespace

// The probe is the only plug-in this host loads, so it is always entry 0.
TEST_F(ProbeTest, RegistrationKeepsGoodRecordsAndRefusesBadOnes) {
    const PluginInfo& probe = host->plugins().at(0);
    EXPECT_EQ(probe.version, 10);
    EXPECT_EQ(probe.classes, (std::vector<std::string>{"ProbeBase", "ProbeChild", "ProbeWindowed"}));
    EXPECT_EQ(probe.modules, std::vector<std::string>{"ProbeModule"});
    auto mentions = [&](const std::string& needle) {
        for (const auto& p : probe.problems)
            if (p.find(needle) != std::string::npos) return true;
        return false;
    };
    // Each bad record leaves a problem text but does not stop the load: a class with an unknown
    // superclass is left out, and a duplicate name is refused even when it differs only in case.
    EXPECT_TRUE(mentions("ProbeOrphan: unknown superclass NoSuchClass"));
    EXPECT_TRUE(mentions("probebase: a class of that name is registered already"));
    EXPECT_TRUE(mentions("ProbeBadTable"));
    EXPECT_TRUE(mentions("broken(s as)"));
    EXPECT_FALSE(host->findClass("ProbeOrphan"));

    // Class lookup ignores case, so "probebase" finds ProbeBase; a subclass's own data starts
    // where its superclass's instance ends.
    const ClassInfo* base = host->findClass("probebase");
    const ClassInfo* child = host->findClass("ProbeChild");
    ASSERT_TRUE(base && child);
    EXPECT_EQ(child->super, base);
    EXPECT_EQ(child->dataOffset, base->instanceSize);
    EXPECT_GT(child->instanceSize, base->instanceSize);
    // Constants keep their declaration order and their value as text, with string constants
    // flagged apart from numeric ones.
    ASSERT_EQ(base->constants.size(), 2u);
    EXPECT_EQ(base->constants[0].spec.name, "kAnswer");
    EXPECT_EQ(base->constants[0].spec.value, "42");
    EXPECT_EQ(base->constants[1].spec.value, "probe");
    EXPECT_TRUE(base->constants[1].spec.isString);
}

// The inner block ends the child Value's life, so the destructors run there, child first and then
// base, the reverse of the construction order logged by the constructors.
TEST_F(ProbeTest, ConstructorsAndDestructorsRunAlongTheChain) {
    {
        Value child = host->newInstance("ProbeChild");
        ASSERT_EQ(child.className(), "ProbeChild");
        EXPECT_EQ(takeLog(), "base+child+");
        // The count of 1 comes from the constructor taking no arguments, not from a stored
        // default.
        EXPECT_EQ(host->getProperty(child, "count").asInteger(), 1); // Constructor() ran
    }
    EXPECT_EQ(takeLog(), "child-base-");
    // One integer argument selects the one-argument constructor form, which stores 41 as count.
    CallOutcome made = host->construct("ProbeBase", {Value::integer(41)});
    ASSERT_TRUE(made.ok) << made.error;
    EXPECT_EQ(host->getProperty(made.result, "count").asInteger(), 41);
    // describe gives the class name and then each property indented on its own line; countPlusTen
    // is derived, 5 + 10 = 15, and an object property shows only its class name.
    EXPECT_EQ(call("ProbeBase.Constructor", {"5"}),
              "ProbeBase\n  count = 5\n  countPlusTen = 15\n  label = \n"
              "  ratio = 0.5\n  flag = false\n  twin = ProbeChild");
    // The constructor forms take no argument or one, so two arguments match none of them.
    EXPECT_NE(refusal("ProbeBase.Constructor", {"1", "2"}).find("no form takes these arguments"),
              std::string::npos);
}

// Each text argument is converted to its parameter's declared type: "TRUE" is taken as a boolean
// whatever its case, and mix prints its reals with three decimals.
TEST_F(ProbeTest, ArgumentsAndResultsOfEveryType) {
    EXPECT_EQ(call("ProbeBase.mix", {"-7", "-2", "65535", "4294967295", "1.5", "0.25", "TRUE"}),
              "-7 -2 65535 4294967295 1.500 0.250 1");
    Value base = host->newInstance("ProbeBase");
    // Values passed directly go through the same checks; the integer 2 is accepted for a real
    // parameter and prints as 2.000.
    CallOutcome mixed =
        host->callMethod(base, "mix",
                         {Value::integer(3), Value::integer(-32768), Value::integer(0), Value::integer(7),
                          Value::integer(2), Value::real(-0.5), Value::boolean(false)});
    ASSERT_TRUE(mixed.ok) << mixed.error;
    EXPECT_EQ(mixed.result.text(), "3 -32768 0 7 2.000 -0.500 0");
    // "1e3" is accepted in exponent form as 1000, so twice answers 2000.
    EXPECT_EQ(call("ProbeBase.twice", {"1e3"}), "2000");
    EXPECT_EQ(call("ProbeBase.half", {"3"}), "1.5");
    EXPECT_EQ(call("ProbeBase.negate", {"false"}), "true");
    EXPECT_EQ(call("ProbeBase.echo", {"a b"}), "<a b>");
    // Values at the very edges of each declared width are accepted, and the results come back at
    // the same width: 65535 in u16 answers 0 and 0 in u32 answers 4294967295.
    EXPECT_EQ(call("ProbeModule.u16", {"65535"}), "0");
    EXPECT_EQ(call("ProbeModule.i16", {"-32768"}), "32767");
    EXPECT_EQ(call("ProbeModule.u32", {"0"}), "4294967295");
    // Values that do not fit the declared type are refused before the call.
    for (auto [target, arg] :
         std::vector<std::pair<const char*, const char*>>{{"ProbeModule.u16", "65536"},
                                                          {"ProbeModule.u16", "-1"},
                                                          {"ProbeModule.i16", "32768"},
                                                          {"ProbeModule.u32", "4294967296"},
                                                          {"ProbeModule.u16", "1.5"},
                                                          {"ProbeModule.u16", ""},
                                                          {"ProbeBase.negate", "yes"},
                                                          {"ProbeBase.twice", "nan"}}) {
        // Labels any failure in this loop with the target and argument that caused it.
        SCOPED_TRACE(std::string(target) + " " + arg);
        // Every out-of-range, fractional, empty or malformed value is refused with a message
        // naming argument 1, before the plug-in is entered.
        EXPECT_NE(refusal(target, {arg}).find("argument 1"), std::string::npos);
    }
    // A missing argument gets its own message, giving the expected and the actual count.
    EXPECT_NE(refusal("ProbeModule.u16", {}).find("takes 1 argument, not 0"), std::string::npos);
    // An object where a string is declared, and an object of the wrong class.
    Value block = host->newFolderItem("/tmp");
    // A FolderItem is refused where echo declares a string, and pick has no overload whose
    // declared class a FolderItem matches.
    EXPECT_FALSE(host->callMethod(base, "echo", {block}).ok);
    CallOutcome wrongClass = host->callMethod(base, "pick", {block});
    EXPECT_FALSE(wrongClass.ok);
}

// bump's three by-reference parameters come back in declaration order with their names and new
// values: 1 becomes 2, 2.5 becomes 5.0 and true becomes false.
TEST_F(ProbeTest, ByReferenceDefaultsAndOverloads) {
    Value base = host->newInstance("ProbeBase");
    CallOutcome bumped =
        host->callMethod(base, "bump", {Value::integer(1), Value::real(2.5), Value::boolean(true)});
    ASSERT_TRUE(bumped.ok) << bumped.error;
    ASSERT_EQ(bumped.byRefValues.size(), 3u);
    EXPECT_EQ(bumped.byRefValues[0].first, "i");
    EXPECT_EQ(bumped.byRefValues[0].second.asInteger(), 2);
    EXPECT_EQ(bumped.byRefValues[1].second.asReal(), 5.0);
    EXPECT_FALSE(bumped.byRefValues[2].second.asBoolean());

    // With no arguments greet uses its defaults, the text "world" and the count 2, so the greeting
    // appears twice.
    EXPECT_EQ(call("ProbeBase.greet", {}), "hi world;hi world;");
    EXPECT_EQ(call("ProbeBase.greet", {"you", "1"}), "hi you;");
    // The overload follows the argument text: "12" parses as an integer and picks that form, while
    // "twelve" fits only the string form.
    EXPECT_EQ(call("ProbeBase.pick", {"12"}), "integer");
    EXPECT_EQ(call("ProbeBase.pick", {"twelve"}), "string");
    // A bare nil, an object and a nil typed as a string each reach a different form: the typed nil
    // goes to echo's string parameter as a nil string.
    EXPECT_EQ(host->describe(host->callMethod(base, "pick", {Value::nil()}).result), "nil probe");
    EXPECT_EQ(host->describe(host->callMethod(base, "pick", {base}).result), "probe");
    EXPECT_EQ(host->describe(host->callMethod(base, "echo", {Value::nil(TypeKind::String)}).result), "nil");
}

TEST_F(ProbeTest, PropertiesPassTheirParameterAndTypes) {
    Value base = host->newInstance("ProbeBase");
    // resolve hands out the raw host services by name, which the test casts to their signatures
    // and calls as a plug-in would.
    auto setProp = reinterpret_cast<RBBoolean (*)(REALobject, const char*, RBInteger, const void*)>(
        HostRuntime::resolve("REALSetPropValue"));
    auto getProp = reinterpret_cast<RBBoolean (*)(REALobject, const char*, RBInteger, void*)>(
        HostRuntime::resolve("REALGetPropValue"));
    RBInteger twenty = 20;
    // The setter for countPlusTen stores its value minus ten, so 20 sets count to 10.
    ASSERT_TRUE(setProp(base.object(), "countPlusTen", kREALPropInteger, &twenty));
    EXPECT_EQ(host->getProperty(base, "count").asInteger(), 10);
    double ratio = 0;
    // Property names are matched without regard to case, so "RATIO" finds ratio.
    EXPECT_TRUE(getProp(base.object(), "RATIO", kREALPropDouble, &ratio));
    EXPECT_EQ(ratio, 0.5);
    // A property read as the wrong kind, or one that does not exist, is refused.
    RBInteger wrong = 0;
    // Reading a real property as an integer is refused, as is reading a name the class does not
    // have.
    EXPECT_FALSE(getProp(base.object(), "ratio", kREALPropInteger, &wrong));
    EXPECT_FALSE(getProp(base.object(), "nothing", kREALPropInteger, &wrong));
    Value label = host->newString("named");
    // The string service takes the address of a raw REALstring drawn from the Value, which keeps
    // it alive.
    REALstring s = label.string();
    EXPECT_TRUE(setProp(base.object(), "label", kREALPropString, &s));
    EXPECT_EQ(host->getProperty(base, "label").text(), "named");
    REALobject twin = nullptr;
    EXPECT_TRUE(getProp(base.object(), "twin", kREALPropObject, &twin));
    // adoptObject takes over the reference getProp handed out, so it is released when twinValue
    // ends and TearDown's object count still balances.
    Value twinValue = Value::adoptObject(twin);
    EXPECT_EQ(twinValue.className(), "ProbeChild");
    EXPECT_EQ(host->getProperty(twinValue, "count").asInteger(), 10);
}

// The call itself reports success; an exception raised inside the plug-in comes back separately in
// out.exception with its class and Message.
TEST_F(ProbeTest, RaisedExceptionsReachTheCaller) {
    CallOutcome out = host->callText("ProbeBase.fail", {});
    ASSERT_TRUE(out.ok) << out.error;
    EXPECT_EQ(out.exception.className(), "OutOfBoundsException");
    EXPECT_EQ(host->getProperty(out.exception, "Message").text(), "index 9 of 3");
    // A call that raises nothing carries no exception object.
    EXPECT_FALSE(host->callText("ProbeBase.twice", {"1"}).exception.object());
}

TEST_F(ProbeTest, ConsoleHostHidesWhatIsNotConsoleSafe) {
    // A method not marked for console use is left out entirely and so "does not exist", while a
    // class that is not console-safe is still listed but refuses to be constructed, and
    // newInstance gives nil.
    EXPECT_NE(refusal("ProbeBase.windowsOnly", {}).find("does not exist"), std::string::npos);
    EXPECT_NE(refusal("ProbeWindowed.Constructor", {}).find("not available to console programs"),
              std::string::npos);
    EXPECT_TRUE(host->newInstance("ProbeWindowed").isNil());
    // These probe functions test the host's refusals from inside the plug-in and answer true when
    // every check there passed.
    EXPECT_EQ(call("ProbeModule.hostRefusals", {}), "true");
    EXPECT_EQ(call("ProbeModule.methodByDeclaration", {}), "true");
    // A target must name a known module or class and have the Module.function form.
    EXPECT_NE(refusal("NoSuch.thing", {}).find("no module or class NoSuch"), std::string::npos);
    EXPECT_NE(refusal("ProbeModule", {}).find("is not Module.function"), std::string::npos);
}

TEST_F(ProbeTest, StringsFolderItemsAndMemoryBlocks) {
    // ScratchDir gives the test its own folder, and dir.file builds a path inside it.
    testsupport::ScratchDir dir("host-probe");
    std::string spaced = dir.file("a b%c.dcm");
    EXPECT_EQ(call("ProbeModule.pathOf", {spaced}), spaced);
    // URLs percent-encode the space as %20 and the percent sign as %25; the folder's URL, as an
    // existing folder, gets a trailing slash.
    EXPECT_EQ(call("ProbeModule.urlOf", {spaced}), "file://" + dir.path().string() + "/a%20b%25c.dcm");
    EXPECT_EQ(call("ProbeModule.urlOf", {dir.path().string()}), "file://" + dir.path().string() + "/");
    // An empty path makes no FolderItem, which the probe reports as "no path".
    EXPECT_EQ(call("ProbeModule.pathOf", {""}), "no path");
    // A file URL is decoded back to a path, while a broken escape or a scheme other than file
    // gives nil.
    EXPECT_EQ(call("ProbeModule.viaGetFolderItem", {"file:///tmp/a%20b"}), "/tmp/a b");
    EXPECT_EQ(call("ProbeModule.viaGetFolderItem", {"file:///tmp/bad%2"}), "nil");
    EXPECT_EQ(call("ProbeModule.viaGetFolderItem", {"http://example/x"}), "nil");
    // chr encodes the code point as UTF-8, so 233 becomes two bytes, and a negative code gives an
    // empty string.
    EXPECT_EQ(call("ProbeModule.chr", {"65"}), "A");
    EXPECT_EQ(call("ProbeModule.chr", {"233"}), "\xC3\xA9");
    EXPECT_EQ(call("ProbeModule.chr", {"-1"}), "");
    EXPECT_EQ(call("ProbeModule.newBlock", {"3"}), "MemoryBlock\n  Size = 3");

    // The probe's latin1 string is tagged with the Latin-1 encoding; converting it to UTF-8 turns
    // each of its two accented letters into two bytes, and describe shows the Latin-1 string as
    // UTF-8 too.
    Value latin = host->callModule("ProbeModule", "latin1", {}).result;
    EXPECT_EQ(host->callModule("ProbeModule", "encodingOf", {latin}).result.asInteger(),
              int64_t(kREALTextEncodingISOLatin1));
    Value utf8 =
        host->callModule("ProbeModule", "convert", {latin, Value::integer(kREALTextEncodingUTF8)}).result;
    EXPECT_EQ(utf8.text(), "\xC3\xA9t\xC3\xA9");
    EXPECT_EQ(host->describe(latin), "\xC3\xA9t\xC3\xA9");
    // ASCII cannot hold the accented letters, so the probe reports that no conversion was made.
    Value ascii =
        host->callModule("ProbeModule", "convert", {utf8, Value::integer(kREALTextEncodingASCII)}).result;
    EXPECT_EQ(ascii.text(), "no conversion");
}

// ---------------------------------------------------------------------------------------------
// The host's own classes, without any plug-in.

TEST(HostBuiltins, FolderItemsKnowTheirPathUrlNameAndParent) {
    // A host of its own with no plug-in loaded, so its counts start at zero; the inner block ends
    // every Value before the counts are checked at its end.
    HostRuntime host;
    testsupport::ScratchDir dir("host-items");
    testsupport::writeFile(dir.file("x.dcm"), "x");
    {
        Value item = host.newFolderItem(dir.file("x.dcm"));
        // A FolderItem describes itself by URL, shell path, name, existence and its parent, which
        // shows only as its class name.
        EXPECT_EQ(host.describe(item), "FolderItem\n  UrlPath = file://" + dir.path().string() +
                                           "/x.dcm\n  ShellPath = " + dir.file("x.dcm") +
                                           "\n  Name = x.dcm\n  Exists = true\n  Parent = FolderItem");
        Value parent = host.getProperty(item, "Parent");
        EXPECT_EQ(host.getProperty(parent, "ShellPath").text(), dir.path().string());
        Value root = host.newFolderItem("/");
        // The root folder has no parent, so Parent is nil.
        EXPECT_TRUE(host.getProperty(root, "Parent").isNil());
        // A relative path is taken from the working folder.
        Value relative = host.newFolderItem("some/../file.txt");
        EXPECT_EQ(host.getProperty(relative, "ShellPath").text(),
                  (std::filesystem::current_path() / "file.txt").string());
        EXPECT_FALSE(host.getProperty(relative, "Exists").asBoolean());
        // An empty path makes a FolderItem whose UrlPath is empty.
        Value none = host.newFolderItem("");
        EXPECT_EQ(host.getProperty(none, "UrlPath").text(), "");

        // The constructor's second argument picks how the text is read: with 2 it is taken as a
        // URL and its escapes decoded, while mode 9 still yields a FolderItem but one with an
        // empty path.
        CallOutcome byUrl =
            host.construct("FolderItem", {host.newString("file:///a/b%20c"), Value::integer(2)});
        ASSERT_TRUE(byUrl.ok) << byUrl.error;
        EXPECT_EQ(host.getProperty(byUrl.result, "ShellPath").text(), "/a/b c");
        CallOutcome badMode = host.construct("FolderItem", {host.newString("/a"), Value::integer(9)});
        EXPECT_EQ(host.getProperty(badMode.result, "ShellPath").text(), "");
    }
    EXPECT_EQ(host.liveObjects(), 0u);
    EXPECT_EQ(host.liveStrings(), 0u);
}

TEST(HostBuiltins, DatesTakeOnlyWellFormedSqlTexts) {
    HostRuntime host;
    // A new Date starts at 1904-01-01 00:00:00.
    Value date = host.newInstance("Date");
    auto setProp = reinterpret_cast<RBBoolean (*)(REALobject, const char*, RBInteger, const void*)>(
        HostRuntime::resolve("REALSetPropValue"));
    // Sets a string property through the raw service, passing the address of the string held by s
    // for as long as the call lasts.
    auto setText = [&](const char* name, const char* text) {
        Value s = host.newString(text);
        REALstring raw = s.string();
        return setProp(date.object(), name, kREALPropString, &raw);
    };
    EXPECT_EQ(host.getProperty(date, "SQLDateTime").text(), "1904-01-01 00:00:00");
    // 2024 is a leap year, so 29 February is accepted.
    EXPECT_TRUE(setText("SQLDate", "2024-02-29"));
    EXPECT_EQ(host.getProperty(date, "SQLDateTime").text(), "2024-02-29 00:00:00");
    // Each text is refused and leaves the date as it was: a day not in the month, month 13, a
    // one-digit month, missing dashes and trailing characters.
    for (const char* bad : {"2023-02-29", "2024-13-01", "2024-1-01", "20240101", "2024-01-01x"}) {
        setText("SQLDate", bad);
        EXPECT_EQ(host.getProperty(date, "SQLDate").text(), "2024-02-29") << bad;
    }
    EXPECT_TRUE(setText("SQLDateTime", "1999-12-31 23:59:58"));
    EXPECT_EQ(host.getProperty(date, "SQLDateTime").text(), "1999-12-31 23:59:58");
    // Hour 24 is out of range, so the earlier value stays.
    setText("SQLDateTime", "1999-12-31 24:00:00");
    EXPECT_EQ(host.getProperty(date, "SQLDateTime").text(), "1999-12-31 23:59:58");
    double offset = -5;
    // GMTOffset is a real property, so it is set through a double.
    EXPECT_TRUE(setProp(date.object(), "GMTOffset", kREALPropDouble, &offset));
    EXPECT_EQ(host.getProperty(date, "GMTOffset").asReal(), -5.0);
}

TEST(HostBuiltins, ServicesRefuseWhatIsNotTheirs) {
    HostRuntime host;
    auto newInstance =
        reinterpret_cast<REALobject (*)(REALclassRef)>(HostRuntime::resolve("REALnewInstance"));
    auto getClassRef =
        reinterpret_cast<REALclassRef (*)(const char*)>(HostRuntime::resolve("REALGetClassRef"));
    // An unknown service name resolves to null.
    EXPECT_FALSE(HostRuntime::resolve("NoSuchService"));
    // Outside a call into a plug-in there is no host to act for.
    EXPECT_FALSE(getClassRef("Date"));
    // Scope makes this host the current one for the rest of the test.
    HostRuntime::Scope scope(&host);
    // The class name is matched without regard to case.
    REALclassRef date = getClassRef("date");
    ASSERT_TRUE(date);
    int bogus = 0;
    // A pointer that is not one of the host's class references is refused, not used.
    EXPECT_FALSE(newInstance(reinterpret_cast<REALclassRef>(&bogus)));
    // adoptObject takes over the new instance's reference, so it is released when made goes.
    Value made = Value::adoptObject(newInstance(date));
    EXPECT_EQ(made.className(), "Date");
}

// A script source that, while it is read, takes a host string nobody lets go: the script's end
// finds it alive and fails the run.
class LeakingScript : public std::stringbuf {
  public:
    // Wraps the script text in a stream buffer that takes the host as a side channel for the one
    // string it keeps.
    LeakingScript(const std::string& text, HostRuntime& host) : std::stringbuf(text), _host(host) {}
    REALstring leaked = nullptr;

  protected:
    // underflow runs when the reader needs more characters, which happens while runScript is
    // reading the script.
    int_type underflow() override {
        // The string is made only on the first underflow, so exactly one string is left alive,
        // which is what the error message below counts.
        if (!leaked) leaked = _host.makeString("kept", kREALTextEncodingUTF8);
        return std::stringbuf::underflow();
    }

  private:
    HostRuntime& _host;
};

TEST_F(ProbeTest, AScriptEndsWithNothingLeftAlive) {
    std::ostringstream out, err;
    // The script makes a ProbeBase, reads its twin and prints the twin's count; runScript returns
    // 0 on success and print writes to out.
    std::istringstream clean("p = ProbeBase.Constructor(2)\nq = p.twin\nprint q.count\n");
    EXPECT_EQ(runScript(*host, clean, out, err), 0) << err.str();
    EXPECT_EQ(out.str(), "2\n");
    EXPECT_EQ(err.str(), "");

    LeakingScript source("p = ProbeBase.Constructor(2)\n", *host);
    std::istream leaking(&source);
    std::ostringstream out2, err2;
    // A script that ends with anything still alive fails with 2 and names how many objects and
    // strings remain.
    EXPECT_EQ(runScript(*host, leaking, out2, err2), 2);
    EXPECT_NE(err2.str().find("0 objects and 1 strings are still alive after the script"), std::string::npos)
        << err2.str();
    // The leaked string is let go through the raw service so that TearDown's string count
    // balances.
    auto unlock = reinterpret_cast<void (*)(REALstring)>(HostRuntime::resolve("REALUnlockString"));
    unlock(source.leaked);
}

// A class whose last sub runs to the end of the script names the script's last line.
TEST_F(ProbeTest, AnUnendedSubNamesTheLastLine) {
    std::ostringstream out, err;
    std::istringstream open("class Open inherits ProbeBase\nsub Twice(n as integer)\nprint n\nprint n\n");
    EXPECT_EQ(runScript(*host, open, out, err), 2);
    EXPECT_NE(err.str().find("sylmark-host: line 4: class Open inherits ProbeBase: \"end sub\" is missing"),
              std::string::npos)
        << err.str();
}
