// A sweep, run by hand (--gtest_also_run_disabled_tests), of both converters (the movie converter
// with frames of 8 bits a channel, of 16-bit colour and of 16-bit grey) over sources of every kind
// of class, syntax and pixels, each given every Samples per Pixel, photometric interpretation, Bits
// Allocated and Bits Stored a program can set through the image pixel view: every conversion either
// answers 0 with a file that dciodvfy finds no new error in, or answers a status and leaves no
// file. It prints its figures (outputs, refusals by status, outputs with new errors and those
// errors, most frequent first); it fails on any output with a new error about its pixels, frames or
// class. It takes minutes, which is why CI does not run it.
#include "ConverterTableFixtures.h"

#include <cstdio>
#include <filesystem>
#include <map>

namespace {

using namespace convertertest;
using testsupport::ScratchDir;

// The lines of `errors` that `known` does not hold.
std::vector<std::string> newLines(const std::string& errors, const std::string& known) {
    std::vector<std::string> added;
    // Each line of `errors` ends in a newline (see where they are gathered below), so splitting on
    // '\n' visits every one; a line is new when `known` lacks it with its newline.
    for (size_t at = 0, end; (end = errors.find('\n', at)) != std::string::npos; at = end + 1) {
        const std::string l = errors.substr(at, end - at);
        if (known.find(l + "\n") == std::string::npos) added.push_back(l);
    }
    return added;
}

// Sorts an added error line into those that fail the test: any line naming one of these words
// counts as about pixels, frames or class.
bool aboutPixels(const std::string& l) {
    for (const char* word : {"Pixel", "Bits", "Samples", "Photometric", "Planar", "Rows", "Columns", "Frame",
                             "Padding", "LUT", "Functional", "SOP Class", "Transfer", "Rescale", "Window"})
        if (l.find(word) != std::string::npos) return true;
    return false;
}

// Each source gets 8 x 3 x 5 x 7 = 840 pixel settings and four converters, which makes 3360
// conversions a source and 50400 over the 15 sources.
TEST(ConvertSweep, DISABLED_EveryPixelSettingUnderBothConverters) {
    // Without either tool the sweep cannot make its deep movies or judge its outputs, so it skips
    // instead of failing.
    for (const char* tool : {"dciodvfy", "ffmpeg"})
        if (!testsupport::haveCommand(tool)) GTEST_SKIP() << tool << " is not installed";
    const char* const sources[] = {"MR_small.dcm",
                                   "MR_small_implicit.dcm",
                                   "MR_small_bigendian.dcm",
                                   "MR_small_RLE.dcm",
                                   "MR_small_jp2klossless.dcm",
                                   "MR_small_jpeg_ls_lossless.dcm",
                                   "CT_small.dcm",
                                   "JPGExtended.dcm",
                                   "rtdose.dcm",
                                   "SC_rgb_small_odd.dcm",
                                   "SC_rgb_rle_16bit_2frame.dcm",
                                   "SC_rgb_jpeg_dcmtk.dcm",
                                   "SC_ybr_full_422_uncompressed.dcm",
                                   "SC_rgb_gdcm_KY.dcm",
                                   "liver_1frame.dcm"};
    const char* const photometrics[] = {"MONOCHROME1",   "MONOCHROME2", "RGB", "YBR_FULL_422",
                                        "PALETTE COLOR", "ARGB",        "",    "HSV"};
    // These lists are crossed in full below, and they include values a valid file never carries.
    const uint16_t samplesPerPixel[] = {1, 3, 4};
    const uint16_t allocatedBits[] = {1, 8, 12, 16, 32};
    const uint16_t storedBits[] = {0, 4, 6, 8, 12, 16, 24};
    const uint32_t formats[] = {Kelvo_Image::kGrey, Kelvo_Image::kGrey16, Kelvo_Image::kRGB};
    // Every output, its dciodvfy verdict and the two deep movies live in this scratch directory.
    ScratchDir dir("render-convert-sweep");
    // The movies: frames of 8 bits a channel, and ffmpeg's frames of 16-bit colour and 16-bit grey
    // (letterboxed into each source's frame).
    std::vector<std::unique_ptr<Kelvo_Movie>> deepMovies;
    // The order here fixes the index: deepMovies[0] is 16-bit colour and deepMovies[1] is 16-bit
    // grey, which the converter choice below relies on.
    for (const char* format : {"rgb48be", "gray16be"}) {
        const std::string mov = dir.file(std::string(format) + ".mov");
        int made = -1;
        // Stdin is closed so ffmpeg cannot wait for input, and its messages go into the command's
        // output.
        testsupport::run(
            "ffmpeg -v error -y -f lavfi -i testsrc2=size=34x18:rate=25 -frames:v 3 -c:v rawvideo "
            "-pix_fmt " +
                std::string(format) + " '" + mov + "' </dev/null 2>&1",
            &made);
        ASSERT_EQ(made, 0) << format;
        deepMovies.push_back(std::make_unique<Kelvo_Movie>(mov.c_str()));
        ASSERT_TRUE(deepMovies.back()->qtObjIsValid()) << format;
    }
    struct Output {
        std::string file, what, source;
    };
    std::vector<Output> outputs;
    // Keyed by the converter's status, so the printout lists the refusals grouped by status in
    // ascending order.
    std::map<int32_t, int> refusals;
    int conversions = 0, leftFiles = 0;
    for (const char* name : sources) {
        const std::string path = pydicomFile(name);
        const convertertable::SizedSource source = convertertable::openSized(path);
        const int columns = source.columns, rows = source.rows;
        // A source whose pixel group gives no size (0 x 0 from openSized) cannot size the image or
        // the test movie, so it stops the sweep.
        ASSERT_TRUE(source.tree && columns * rows > 0) << name;
        TestMovie movie(2, int16_t(columns), int16_t(rows));
        // Counts this source's image conversions so that the image formats take turns; it restarts
        // at 0 for every source.
        int k = 0;
        for (const char* photometric : photometrics)
            for (uint16_t samples : samplesPerPixel)
                for (uint16_t allocated : allocatedBits)
                    for (uint16_t stored : storedBits) {
                        // Each case edits a fresh clone, so the settings of one case never leak
                        // into the next.
                        std::unique_ptr<KelvoDicomDataTree> edited(
                            static_cast<KelvoDicomDataTree*>(source.tree->clone()));
                        std::unique_ptr<KelvoDicomDataImagePixel> pixels(
                            static_cast<KelvoDicomDataImagePixel*>(edited->getObjValue(0x0028)));
                        pixels->PhotoInterpretation(photometric);
                        pixels->PixelSamples(samples);
                        // These are elements 0100 and 0101 of group 0028, Bits Allocated and Bits
                        // Stored.
                        pixels->setUSValueProperty(0x0100, allocated);
                        pixels->setUSValueProperty(0x0101, stored);
                        edited->setObjValue(0x0028, pixels.get());
                        char what[160];
                        // The label for this case: source, photometric in brackets, samples,
                        // allocated, stored.
                        std::snprintf(what, sizeof what, "%s [%s] %u %u %u", name, photometric, samples,
                                      allocated, stored);
                        // Kinds 0 to 3 are the image converter, the 8-bit test movie, the 16-bit
                        // colour movie and the 16-bit grey movie.
                        for (int converterKind = 0; converterKind < 4; ++converterKind) {
                            std::unique_ptr<Kelvo_Image> image;
                            std::unique_ptr<KelvoDicomConverter> converter;
                            std::string label = what;
                            if (converterKind == 0) {
                                // The formats rotate through the cases: k = 4 gives 4 % 3 = 1,
                                // which is kGrey16.
                                const uint32_t format = formats[k++ % std::size(formats)];
                                image = convertertable::makeImage(format, columns, rows);
                                converter = std::make_unique<KelvoDicomConvertImage>(image.get());
                                label += ", image " + std::to_string(format);
                            } else if (converterKind == 1) {
                                converter = std::make_unique<KelvoDicomConvertMovie>(movie.wrapper.get());
                                label += ", movie";
                            } else {
                                converter = std::make_unique<KelvoDicomConvertMovie>(
                                    deepMovies[size_t(converterKind - 2)].get());
                                label += converterKind == 2 ? ", 16-bit colour movie" : ", 16-bit grey movie";
                            }
                            converter->setDicomSource(edited.get());
                            // The running count makes every file name unique, refusals included,
                            // so it is also the total number of conversions.
                            const std::string file = dir.file("o" + std::to_string(conversions++) + ".dcm");
                            converter->convertToFile(file.c_str());
                            const bool exists = std::filesystem::exists(file);
                            // A nonzero status is a refusal, and a refusal must leave no file
                            // behind; any file it leaves is counted and fails the test at the end.
                            if (converter->Error() != 0) {
                                ++refusals[converter->Error()];
                                if (exists) ++leftFiles;
                                continue;
                            }
                            outputs.push_back({file, label, path});
                        }
                    }
    }
    // dciodvfy over every output, four at a time.
    int status = -1;
    // Every .dcm in the directory is checked, the movies excepted. Each verdict goes into a .v
    // file beside its output, and the status is not looked at.
    testsupport::run("cd '" + dir.path().string() +
                         "' && ls | grep '\\.dcm$' | xargs -P4 -I{} sh -c 'dciodvfy {} > {}.v 2>&1'",
                     &status);
    std::map<std::string, std::string> sourceErrors;
    std::map<std::string, std::pair<int, std::string>> lines; // line: count, first case
    int withNew = 0, withPixelErrors = 0;
    for (const Output& o : outputs) {
        // The source's own errors are fetched once for each source, and only errors beyond them
        // count against an output.
        if (!sourceErrors.count(o.source)) sourceErrors[o.source] = dciodvfyErrors(o.source);
        std::string errors;
        const std::string verdict = testsupport::readFile(o.file + ".v");
        for (size_t at = 0, end; (end = verdict.find('\n', at)) != std::string::npos; at = end + 1)
            if (verdict.compare(at, 5, "Error") == 0) errors += verdict.substr(at, end - at + 1);
        const std::vector<std::string> added = newLines(errors, sourceErrors[o.source]);
        bool pixels = false;
        for (const std::string& l : added) {
            auto& entry = lines[l];
            // The first output to show a line is recorded as its example case.
            if (entry.first++ == 0) entry.second = o.what;
            pixels = pixels || aboutPixels(l);
        }
        // Booleans add as 0 or 1, so each output counts at most once in each figure.
        withNew += !added.empty();
        withPixelErrors += pixels;
    }
    std::printf("conversions %d, outputs %zu, refusals %d (files left by refusals: %d)\n", conversions,
                outputs.size(), conversions - int(outputs.size()), leftFiles);
    for (const auto& [code, count] : refusals)
        std::printf("  refused with %d: %d\n", code, count);
    std::printf("outputs with new dciodvfy errors: %d, about pixels, frames or class: %d\n", withNew,
                withPixelErrors);
    std::vector<std::pair<int, std::string>> ranked;
    for (const auto& [l, entry] : lines)
        ranked.push_back({entry.first, l + "    (first: " + entry.second + ")"});
    // Sorting through reverse iterators gives descending order: most frequent first, and ties in
    // descending line order.
    std::sort(ranked.rbegin(), ranked.rend());
    for (const auto& [count, l] : ranked)
        std::printf("%6d %s\n", count, l.c_str());
    // Only leftover files and errors about pixels, frames or class fail the test; other new errors
    // are only printed.
    EXPECT_EQ(leftFiles, 0);
    EXPECT_EQ(withPixelErrors, 0);
}

} // namespace
