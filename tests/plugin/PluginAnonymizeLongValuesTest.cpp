// The module's anonymizeFile on RT structure sets whose contour data are too long for a 16-bit
// length, stored as UN as pydicom (explicit little endian) and DCMTK (explicit big endian) write
// them, at the top level and inside items: the anonymised copy holds every value, as UN again,
// and pydicom reads it with the names replaced. A destination that cannot be made answers 101.
#include "PluginHost.h"
#include "PythonPeer.h"
#include "RTContourFixture.h"

#include <filesystem>
#include <string>

using namespace sylhost;
using plugintest::host;

namespace {

// For each anonymised copy after the first argument (the raw contour text): both long contours
// hold the raw text and are UN; the patient's name is no longer the source's.
const char* const kCheckScript = R"PY(
import sys, warnings
warnings.filterwarnings('ignore')
import pydicom
raw = open(sys.argv[1], 'rb').read()
for path in sys.argv[2:]:
    ds = pydicom.dcmread(path)
    found = [ds.get_item(0x30060050)]
    found.append(ds.ROIContourSequence[1].ContourSequence[0].get_item(0x30060050))
    for elem in found:
        if elem.VR != 'UN' or bytes(elem.value) != raw:
            print(path, 'contour', elem.VR, len(elem.value))
    if str(ds.PatientName) == 'Test^Phantom30sep':
        print(path, 'keeps the name')
)PY";

class PluginAnonymizeLongValues : public plugintest::PluginTest {
  protected:
    int64_t anonymize(const std::string& src, const std::string& dst) {
        CallOutcome out = host().callModule("FenraDicomSystem", "anonymizeFile",
                                            {host().newFolderItem(src), host().newFolderItem(dst)});
        EXPECT_TRUE(out.ok) << out.error;
        return out.result.asInteger();
    }
};

TEST_F(PluginAnonymizeLongValues, ContoursStoredAsUNAreAnonymisedWhole) {
    testsupport::ScratchDir dir("plugin-anonymize-long");
    const std::string files = testsupport::makePeerFixtures(dir, testsupport::kRTContourScript);
    ASSERT_FALSE(files.empty());
    int status = -1;
    const std::string said = testsupport::run(
        "dcmconv +tb '" + files + "/rt_implicit.dcm' '" + files + "/rt_be.dcm' 2>&1", &status);
    ASSERT_EQ(status, 0) << said;
    std::string written;
    for (const char* name : {"rt_un.dcm", "rt_be.dcm"}) {
        const std::string out = dir.file(std::string("anonymised-") + name);
        EXPECT_EQ(anonymize(files + "/" + name, out), 0) << name;
        written += " '" + out + "'";
        // A destination whose folder is missing cannot be made.
        EXPECT_EQ(anonymize(files + "/" + name, dir.file("missing/out.dcm")), 101) << name;
    }
    const std::string script = testsupport::writePeerScript(dir, kCheckScript);
    EXPECT_EQ(testsupport::peerOutput(script, "'" + files + "/contour.raw'" + written + " 2>&1", &status),
              "");
    EXPECT_EQ(status, 0);
}

} // namespace
