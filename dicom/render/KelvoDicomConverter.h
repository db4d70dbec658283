// Converters that write a DICOM file whose attributes come from a DICOM data tree (the
// DICOM source, optional) and whose pixels come from a toolkit object (the data source). The base
// holds both sources, the image-pixel parameters (group 0028) that describe what is written, the
// progress notifier and the transfer syntax; the movie converter writes one DICOM frame per video
// frame, raw or as JPEG / JPEG 2000 fragments.
#pragma once

#include "KelvoCoreObjects.h"
#include "KelvoCoreObjectsEvents.h"
#include "PlatformGWorlds.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>

class Kelvo_Image;
class Kelvo_Movie;
class Kelvo_QDGWorldBuffer;
class KelvoDicomDataImagePixel;
class KelvoDicomDataHeader;
class KelvoDicomDataSet;
class KelvoDicomDataTree;

class KelvoDicomConverter : public Kelvo_QTObj {
  public:
    KelvoDicomConverter();
    ~KelvoDicomConverter() override;
    KelvoDicomConverter& operator=(const KelvoDicomConverter&) = delete;

    const char* qtObjName() const override { return "KelvoDicomConverter"; }
    // A converter is usable once it holds a data source.
    bool qtObjIsValid() override { return _dataSource != nullptr; }
    bool qtObjIsValid() const override { return _dataSource != nullptr; }
    // Reset, then, from a converter of the same type, its DICOM source and its data source.
    void copy(Kelvo_QTObj& other) override;
    bool isA(const char* name) const override;
    // reset(), then fresh image-pixel parameters.
    void defaultStatus() override;

    // Virtual operations in slot order.
    virtual bool checkDataSource(Kelvo_QTObj* object) = 0;
    virtual void writeData(FILE* file, uint32_t ioMode) = 0;
    // The image-pixel parameters afresh: the source tree's group 0028, or a default set of 512 x
    // 512. Every converter takes them this way.
    virtual void getDataParams();
    // Deletes the sources, the parameters and the notifier; transfer syntax back to 1.
    virtual void reset();
    // Keeps a clone of the tree (or none for null) and takes its transfer syntax where the
    // converter encodes its pixels; under any other the file is written in Explicit VR Little
    // Endian (id 1), never a compressed syntax over raw samples. 301 for an unknown syntax (the
    // conversion is then refused), 350 for one whose pixels this system does not read (the
    // conversion writes Explicit VR Little Endian). The parameters follow the new source.
    virtual void setDicomSource(KelvoDicomDataTree* tree);
    virtual KelvoDicomDataTree* getDicomSource() { return _dicomSource.get(); }
    virtual Kelvo_QTObj* getDataSource() { return _dataSource.get(); }
    // Keeps a clone of the object when checkDataSource accepts it; the old source goes either way.
    virtual bool setDataSource(Kelvo_QTObj* object);
    virtual void convert() = 0;
    // Writes the whole file into the open stream from its current position; -50 without a stream
    // or parameters. A conversion that fails leaves the stream as it found it (what was written
    // is cut off again), so that no half-written DICOM file remains. Without a DICOM source the
    // file is a complete Secondary Capture object of the data source's own size and colour.
    virtual void convert(FILE* file);
    // Writes the whole file at `path`: into a temporary file beside it, renamed over the path
    // once complete, so that a failed conversion leaves what was there before (or nothing) and
    // never a file cut short. -50 for no path, for a destination that cannot be created, or for
    // the very file the DICOM source was read from (which stays as it is); -36 when the
    // finished file cannot be put in place.
    void convertToFile(const char* path);

    // The notifier is a clone of the argument (null: none).
    void Callback(Kelvo_ProgressNotifier* notifier);
    Kelvo_ProgressNotifier* Callback() { return _notifier.get(); }

    // The encoding of the data after the meta header that the source's header names, as the
    // kDicmIO bits (which are the writers' flag bits): 0 without a source or header.
    uint32_t getIOMode();

  protected:
    // Without a DICOM source: the image-pixel parameters made to describe the data source's own
    // pixels (size, samples, bits); a status.
    virtual int32_t fitParamsToData() = 0;
    // Whether the converter writes its pixels in the transfer syntax of that id.
    virtual bool writesSyntax(int32_t id) const = 0;
    // Makes the image-pixel parameters describe the samples written, whatever the source held:
    // `samples` unsigned samples of `allocated` bits under `photometric`, colour sample after
    // sample; with `keepStored`, the source's Bits Stored (read as the drawer reads it) where the
    // source allocates as many bits, else all the bits. What described the source's own values
    // (their range, padding, palette, rescale, windows and lookup tables) goes; a grey source's
    // rescale becomes the identity.
    void describeWrittenSamples(uint16_t samples, const char* photometric, uint16_t allocated,
                                bool keepStored);
    // The source's presentation LUT: its table goes, its shape becomes IDENTITY for grey samples
    // and goes for colour. A status.
    int32_t describePresentation();
    // How far samples that fill their bits allocated move down to fit the bits stored (read as
    // the drawer reads them).
    int storedShift();
    // Columns and Rows, where the source gives none, of the data source's own size.
    void fillFrameSize(int32_t width, int32_t height);
    // The image-pixel parameters of unsigned samples, all their bits stored: grey (MONOCHROME2)
    // or RGB, 16 bits when `deep` else 8; the parameters' status.
    int32_t describeOwnPixels(uint16_t columns, uint16_t rows, bool colour, bool deep);
    // The copy constructors of the converters take the other's sources through the setters, which
    // call the derived class's checks: they do it once their own object is complete.
    KelvoDicomConverter(const KelvoDicomConverter& other);
    void takeSourcesOf(KelvoDicomConverter& other);
    void progress(double value, int32_t code);
    // Whether the open stream is the file the DICOM source was read from.
    bool isSourceFile(FILE* file);
    // The attributes: the DICOM source's tree (group 0028 stored back, its own pixel data and
    // what would follow them left out) as a DICOM file under a new SOP Instance UID. The
    // status is the writer's.
    int32_t writeAttributes(FILE* file, uint32_t ioMode);
    // The storage class of what is written, in the data set and the meta header: the source's
    // own where it still holds the frames and samples written, else a Secondary Capture class
    // that does, with the attributes that class asks for and the source lacks. A status.
    int32_t fitStorageClass();
    // Pixel Presentation, where the source's `identification` (its group 0008, stored back) gives
    // one, made to describe the samples written under `storageClass` (a Secondary Capture class
    // has none). A status.
    int32_t describePixelPresentation(KelvoDicomDataSet& identification, const std::string& storageClass);
    // The attributes a multi-frame Secondary Capture class asks of the image: burned-in
    // annotation, and for grey the identity rescale and presentation LUT, for colour none. A status.
    int32_t describeMultiFrameSecondaryCapture();
    // The multi-frame Secondary Capture class whose pixels the parameters describe; null for none.
    const char* multiFrameSecondaryCapture();
    // Whether the source, of class `own`, describes its frames by functional groups: it holds
    // them, or its class asks for them.
    bool hasFunctionalGroups(const std::string& own);
    // The storage class the source names, in its data set or else its meta header.
    static std::string sourceClass(KelvoDicomDataSet& identification, KelvoDicomDataHeader& header);
    // Whether the class takes the samples the parameters describe, as its image module
    // enumerates them (CT, MR, PET and RT Dose name theirs); a class not named here takes them.
    bool classTakesWrittenPixels(const std::string& uid);
    // Whether a file of `frames` frames takes a multi-frame Secondary Capture class: many frames
    // where the source's class holds one, or does not take the samples (or describes its frames by
    // functional groups, which go).
    // Such a file has samples that one of those classes takes, or is not written.
    bool takesMultiFrameSecondaryCapture(int32_t frames);
    // Takes the functional groups of the source (of class `own`) out of the tree, the dimensions
    // that index them out of `relationship` (its group 0020) and the series and studies only they
    // referred to out of `identification` (its group 0008), both stored back; whether it had any.
    bool dropFunctionalGroups(const std::string& own, KelvoDicomDataSet& identification,
                              KelvoDicomDataSet& relationship);
    // Takes out of the tree the frame vectors (group 0054) that do not have one value for each
    // frame written.
    void dropOtherFrameVectors();
    // Whether the source's own image-pixel group has the samples and bits the parameters write.
    bool sourceDescribesWrittenPixels();
    // The tree's data set of `group`, null when it has none; the caller deletes it.
    static KelvoDicomDataSet* foundGroup(KelvoDicomDataTree& tree, uint16_t group);
    // The tree's data set of `group`, a new empty one when it has none (null without memory);
    // the caller deletes it.
    static KelvoDicomDataSet* groupOf(KelvoDicomDataTree& tree, uint16_t group);
    // Whether the DICOM source was made for this conversion (there was none).
    bool sourceIsMade() const { return _sourceMade; }
    // A DICOM source of a new Secondary Capture object: its own study, series and patient
    // (empty identifiers), explicit VR little endian.
    static KelvoDicomDataTree* secondaryCaptureTree();
    // A DS value in the shortest text of at most 16 characters that keeps it.
    static std::string decimalString(double value);
    // Whether the transfer syntax keeps its pixels as raw samples, which the converters write as
    // they are; the others are encapsulated.
    bool nativeSyntax() const { return _xferID >= 0 && _xferID <= 3; }
    // The pixel data element's header (long form in explicit VR) in the I/O mode.
    static void writePixelDataHeader(FILE* file, uint32_t ioMode, const char* vr, uint32_t length);
    // Window centre and width over the whole range of Bits Stored, unless both are given.
    void defaultWindow();
    // The bytes of one frame as the parameters describe it.
    uint64_t frameSize();
    // `rows` rows of `rowLength` bytes, one every `rowBytes` from `base`, without the row padding
    // that the declared length has no room for; 16-bit samples swapped when `swap`.
    // With `shift`, samples of `sampleBytes` (1 or 2) are moved down by that many bits first (to
    // fit the bits stored).
    static void writeRows(FILE* file, const uint8_t* base, size_t rowBytes, size_t rowLength, size_t rows,
                          bool swap, int shift = 0, int sampleBytes = 2);

    std::unique_ptr<Kelvo_QTObj> _dataSource;
    std::unique_ptr<KelvoDicomDataTree> _dicomSource;
    std::unique_ptr<KelvoDicomDataImagePixel> _params;
    std::unique_ptr<Kelvo_ProgressNotifier> _notifier;
    int32_t _xferID = 1;
    bool _sourceMade = false;
};

class KelvoDicomConvertMovie : public KelvoDicomConverter {
  public:
    KelvoDicomConvertMovie();
    explicit KelvoDicomConvertMovie(Kelvo_Movie* movie);
    KelvoDicomConvertMovie(const KelvoDicomConvertMovie& other);
    ~KelvoDicomConvertMovie() override;

    const char* qtObjName() const override { return "KelvoDicomConvertMovie"; }
    bool isA(const char* name) const override;
    Kelvo_QTObj* clone() override;

    // 79 for a movie without video or without duration, 10 for another class, an invalid
    // object's own verdict.
    bool checkDataSource(Kelvo_QTObj* object) override;
    void writeData(FILE* file, uint32_t ioMode) override;
    void reset() override;
    using KelvoDicomConverter::convert;
    void convert() override {}

    // Whether a basic offset table is wanted; the writer always writes an empty one.
    bool& offsetTableEnabled() { return _offsetTable; }

    // The video frames from the movie's current time: 1 plus the steps to the next video sample
    // that succeed (the movie stands after the last one). 0 without a movie.
    int32_t countFrame();

    int32_t writeDicomData(FILE* file, uint32_t ioMode);
    void writeRaw8bitData(FILE* file, uint32_t ioMode, Kelvo_QDGWorldBuffer* world);
    void writeRawData(FILE* file, uint32_t ioMode, Kelvo_QDGWorldBuffer* world);
    void writeQTCompressedData(FILE* file, uint32_t ioMode);

  protected:
    int32_t fitParamsToData() override;
    // Raw frames, baseline JPEG and lossless JPEG 2000.
    bool writesSyntax(int32_t id) const override { return (id >= 0 && id <= 3) || id == 4 || id == 25; }

  private:
    Kelvo_Movie* movie();
    // Decodes the first video frame: the decoder's status (a movie whose frames cannot be
    // decoded is refused before anything is written), and what its pictures hold.
    int32_t probeFrames(int32_t& components, int32_t& bits);
    // The movie's own frame duration in milliseconds, from its video samples; 0 when it gives
    // none.
    double frameDuration();
    // The status of the frame the movie just drew.
    int32_t drawStatus();
    // Plays the movie from its start, handing each video frame it draws to `writeFrame`, which
    // answers 0 or the status that stops the run; progress is reported after each frame and at
    // the end.
    template <class WriteFrame> void writeEachFrame(WriteFrame writeFrame);

    bool _offsetTable = false;
};

// The world's pixels as 8-bit grey ((117 B + 601 G + 306 R) >> 10) or R, G, B samples, row after
// row; the world must be 32-bit with rows of at least width x 4 bytes (else 9). A status.
int32_t Kelvo_GWToGrayScaleBuffer(GWorldPtr world, uint8_t* out);
int32_t Kelvo_GWToRGBBuffer(GWorldPtr world, uint8_t* out);

// The image converter: one toolkit image as a single-frame DICOM file, made to fit the image-pixel
// parameters (scaled to Columns x Rows, converted to the pixel format their samples ask for).
class KelvoDicomConvertImage : public KelvoDicomConverter {
  public:
    KelvoDicomConvertImage();
    explicit KelvoDicomConvertImage(Kelvo_Image* image);
    KelvoDicomConvertImage(const KelvoDicomConvertImage& other);
    ~KelvoDicomConvertImage() override;

    const char* qtObjName() const override { return "KelvoDicomConvertImage"; }
    bool isA(const char* name) const override;
    Kelvo_QTObj* clone() override;

    // -50 for a null or invalid object, 10 for one that is not an image.
    bool checkDataSource(Kelvo_QTObj* object) override;
    void writeData(FILE* file, uint32_t ioMode) override;
    using KelvoDicomConverter::convert;
    void convert() override {}

    // The image to write; `owned` holds it when it was made here. Null when scaling fails.
    Kelvo_Image* imageForDicomParams(std::unique_ptr<Kelvo_Image>& owned);
    void writeUncompressedData(FILE* file);
    int32_t writeDicomData(FILE* file, uint32_t ioMode);

  protected:
    int32_t fitParamsToData() override;
    // Raw samples only.
    bool writesSyntax(int32_t id) const override { return id >= 0 && id <= 3; }

  private:
    // Makes the image-pixel parameters describe the image's samples as written.
    void describeImagePixels();
};
