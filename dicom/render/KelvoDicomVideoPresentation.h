// The frames of a DICOM image as a timed presentation. Frames are read one at a time from the
// DICOM file (or taken from the pixels of an icon), decoded here when they are RLE or lossless
// JPEG, rendered by an embedded pixel-data drawer into its offscreen buffer, and shown through
// the video presentation's display and effect. Multi-frame images play at 25 frames a second
// (24 units of a 600 time scale per frame); an image of one uncompressed frame is a still of
// 600 units.
//
// Grey frames (one sample a pixel) of JPEG and JPEG 2000, and JPEG 2000 colour of 8 bits, are
// decoded here through the platform's codec engines into samples, and then rendered as native
// frames are: rescaled, windowed and inverted as their description says. Colour JPEG frames are
// drawn by the codec. A codestream of fewer columns or rows than the image is drawn at the top
// left over black with kDicomFrameIncomplete on every path, in a file of one frame as of many.
// Native frames are the file's Number of Frames, whatever its pixel value holds: a frame the
// value ends inside, or one past its end, is drawn over black as far as the value goes.
//
// A windowed grey frame is windowed when it is first drawn: into a smaller rectangle, only the
// samples of the columns and rows that the drawing reads; whole for anyone who reads the whole
// picture.
//
// Besides playing, the presentation answers raw pixel values and their statistics (from the
// samples as read, rescaled but never windowed), grabs the current frame as a toolkit image and
// writes the frames as they are shown into a raw movie file.
//
// The companion plug-in drives presentations through the virtual operations below, so their
// order is part of the interface.
#pragma once

#include "KelvoDicomDataHandlers.h"
#include "KelvoDicomDataImagePixel.h"
#include "KelvoDicomPixelDataDrawer.h"
#include "KelvoVideoPresentation.h"
#include "PlatformCodecEngines.h"
#include "PlatformOwned.h"
#include "PlatformWorkers.h"

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <deque>
#include <future>
#include <memory>
#include <vector>

class KelvoDicomImageIcon;
class Kelvo_ImageInfo;
class Kelvo_TimeRange;

// The transfer syntax of the pixel data is not one this system reads.
constexpr int32_t kDicomSyntaxNotReadable = 350;
// The frame's compressed data are whole but hold fewer rows or columns than the frame: what they
// hold is shown at the top left and the rest is black (its samples, and raw values, 0). A frame whose data
// are damaged shows the rows decoded before the damage in the same way, and answers its decoder's status
// instead. Native data that end inside a frame, or before it, show their bytes where the frame puts them, the
// rest black, with this status too.
constexpr int32_t kDicomFrameIncomplete = 351;

class KelvoDicomVideoPresentation : public Kelvo_VideoPresentation {
  public:
    // Empty: no file, no chunks, no buffers.
    KelvoDicomVideoPresentation();
    // The frames of `pixelData` (copied) described by `imagePixel` (copied), shown from frame 0
    // and ready to play.
    KelvoDicomVideoPresentation(KelvoDicomDataImagePixel* imagePixel, KelvoDicomPixelData* pixelData);
    // The one frame of an icon; it has no time controller.
    explicit KelvoDicomVideoPresentation(KelvoDicomImageIcon* icon);
    KelvoDicomVideoPresentation(const KelvoDicomVideoPresentation&) = delete;
    KelvoDicomVideoPresentation& operator=(const KelvoDicomVideoPresentation&) = delete;
    // Stops playing, closes the file and lets go of the chunks, the buffers and the drawer.
    ~KelvoDicomVideoPresentation() override;

    const char* qtObjName() const override { return "KelvoDicomVideoPresentation"; }
    // The base's validity and a drawer with its offscreen buffer and data.
    bool qtObjIsValid() override;
    bool qtObjIsValid() const override;
    bool isA(const char* name) const override;

    void statisticsUpdate() override;
    bool isDone() override;
    bool isPlaying() override;
    using Kelvo_DataPresentation::statisticsEnabled;
    // Ignored for an invalid presentation and for fewer than two frames.
    void statisticsEnabled(bool& on) override;
    int32_t Time(int32_t kind) override;
    int32_t SamplesCount() override;
    // The current frame + 1.
    int32_t SampleID() override;
    // Sets the time base's rate ('STRT'); the idle timer is the owner's to start.
    void Play(double rate) override;
    // Rate 0 ('STOP').
    void Stop() override;
    // 1 start, 2 end (swapped in palindrome mode), 3 one frame back, 4 one frame forward.
    void PlayAction(int32_t action) override;
    // Stops, moves to `time` clamped to the duration and shows the frame there, answering how
    // that frame was read (kDicomFrameIncomplete, say) whether or not it was shown already.
    void PlayTime(int32_t time) override;
    // With a transform or for frames a platform codec draws, the base's grab; else an image of
    // the frame of the requested format (24 RGB, 32 ARGB, 40 grey, '16GR', 'FLOA').
    Kelvo_Image* grabRawImage(Kelvo_DisplayTransform* t, Kelvo_OSType& pixelType) override;
    // Reads the current frame again and draws it; a frame whose working buffer already holds it
    // refreshed with the drawer's window and byte order is drawn from that buffer, unread.
    void Update() override;
    // The display drawn from the drawer's picture; a transform that adjusts the picture in place
    // (gamma, colour discarding), or a receiver of the drawing's events, leaves it to be drawn
    // again from the working buffer before it is shown next.
    void drawToDisplay() override;

    // Virtual operations added, in slot order.
    // The working buffer again from the single-frame copy or from the file.
    virtual void refreshBuffer();
    // One tick: the frame of the current time, an 'IDLE' event, the drawing, the statistics.
    void idle() override;
    // The raw value of a one-sample pixel (0.0 outside the frame or for colour).
    virtual double rawValueAtPoint(Kelvo_Point& point);
    // A new record of the statistics of the raw values of `rect` (caller owns), null when the
    // presentation is invalid.
    virtual Kelvo_ImageInfo* rawValuesStatistics(Kelvo_Rect& rect);
    // Writes the frames of `range` (all without a valid one) into a new raw movie as they are
    // shown: windowed 8-bit grey, the palette's colours, RGB for YBR colour; frames a codec
    // draws go in compressed.
    virtual void presentationToRawMovie(FSSpec* destination, Kelvo_TimeRange* range);

    // Allocates the buffers, opens the file and attaches the drawer.
    void initMediaSamplesContext();
    void initTimeSystem() { _initTimeController(); }
    // Reads the current frame into `buffer` (size() bytes), decoding RLE and lossless JPEG.
    void readDataFromMedia(uint8_t* buffer);

    Kelvo_NumericalRange& windowLevels() { return _drawer.windowLevels(); }
    // A new window, then the frame again; a centre or width that is no finite number is refused
    // (-50), and the window and the frame stay as they were.
    void windowLevels(const Kelvo_NumericalRange* range);
    KelvoDicomDataImagePixel* imagePixelDesc() const { return _imagePixel.get(); }
    KelvoDicomPixelData* samplesTable() const { return _chunks.get(); }
    // The drawer, its picture drawn whole.
    KelvoDicomPixelDataDrawer& drawer() {
        wholePicture();
        return _drawer;
    }
    uint32_t currentFrame() const { return _currentFrame; }
    // What the presentation read and rendered: the working buffer (the drawer's data), drawn whole.
    const uint8_t* workingBuffer() {
        wholePicture();
        return _workingBuffer.get();
    }
    // Samples the drawer has put through its window table, in all.
    uint64_t windowedSamples() const { return _drawer.windowedSamples(); }
    // The picture drawn whole first.
    Kelvo_QDGWorldBuffer* dataSourceBuffer() {
        wholePicture();
        return _dataSourceBuffer;
    }
    GWorldPtr dataSourceGraphics() override;
    Kelvo_QDGWorldBuffer* grabFrame(Kelvo_DisplayTransform* t) override;
    // Codec frames shown in order are decoded ahead on other threads once one takes at least
    // this long to decode (5 ms): a frame decoded faster keeps no one waiting when it is decoded
    // as it is shown, which costs less work than handing it between threads. For every
    // presentation of the process; answers the former value.
    static std::chrono::microseconds decodeAheadAfter(std::chrono::microseconds after);

  private:
    // Bytes sized from a description or a chunk table, left uninitialised until data fills
    // them, made without throwing: a size the file's data cannot fill is refused before it is
    // made, and one that cannot be made answers memFullErr.
    struct Bytes {
        std::unique_ptr<uint8_t[]> bytes;
        uint32_t capacity = 0;
        uint32_t length = 0;
        // At least n bytes (the former contents are kept only when no new bytes are needed).
        bool reserve(uint32_t n);
        uint8_t* data() const { return bytes.get(); }
        size_t size() const { return length; }
        bool empty() const { return length == 0; }
    };
    // The frame last read drawn into the picture: refreshed from where it was read.
    void playReadFrame();
    // refreshBuffer's reading of the current frame, its status left in _status.
    void readShownFrame();
    // The samples of the current frame as read (never windowed): the single-frame copy, else
    // the copy of the last frame read, else null.
    const uint8_t* rawFrame() const;
    // Frames a platform codec draws straight from their compressed bytes.
    bool platformDrawn() const;
    // Bytes of a frame as stored (native 4:2:2 colour keeps two bytes a pixel).
    uint32_t storedFrameBytes();
    // The pixels of a native frame whose samples all lie in its first `bytes` stored bytes.
    uint64_t pixelsHeld(uint64_t bytes);
    // The compressed frame in `_compressed` (n bytes) decoded by the platform's codec engine
    // into samples in `buffer`, as a native frame of the description holds them.
    int32_t decodeWithCodec(uint32_t n, uint8_t* buffer);
    // What a codestream must declare to be decoded as a frame of this image.
    struct FrameBounds {
        int32_t columns = 0;
        int32_t rows = 0;
        int32_t samples = 0;
        int32_t bitsPerSample = 16; // the widest samples the frame holds

        // Whether a codestream's picture of these columns and rows can be drawn as the frame:
        // the frame itself, or fewer columns or rows (not none) drawn at its top left. Every
        // codec path, and the set-up of every file whatever its number of frames, asks this.
        bool holds(int64_t pictureColumns, int64_t pictureRows) const;
        // Whether such a picture earns a frame of this size when a file is set up (earnedByShare).
        bool earnedBy(int64_t pictureColumns, int64_t pictureRows) const;
        // Whether data that give `part` of the `whole` a frame holds (pixels of a picture, bytes
        // of native samples) earn a frame of this size: any part of a frame of up to 16 M pixels
        // is drawn over black. A larger frame is allocated only for at least a 64th of it, so
        // that a few bytes declaring a huge frame are refused rather than allocated.
        bool earnedByShare(uint64_t part, uint64_t whole) const;
        // The status of a frame drawn from such a picture: the decoder's own when it has one,
        // else kDicomFrameIncomplete for fewer columns or rows than the frame, else 0.
        int32_t statusOf(int32_t decoded, int64_t pictureColumns, int64_t pictureRows) const;
    };
    FrameBounds frameBounds();
    // A codestream decoded as a frame of `bounds`, on any thread: one that declares another
    // frame (other samples, more columns or rows, wider samples) is refused before it is
    // decoded; a JPEG cut short or damaged gives the rows decoded before the damage (the rest 0)
    // with the codec's status. The picture is empty when nothing was decoded.
    static std::pair<OSErr, platform::codec::Picture> decodeCodestream(platform::codec::Format format,
                                                                       const uint8_t* data, size_t size,
                                                                       const FrameBounds& bounds);
    // A codec frame decoded, and how long its decoding took.
    struct Decoded {
        OSErr err = noErr;
        platform::codec::Picture picture;
        std::chrono::steady_clock::duration took{};
    };
    // decodeCodestream, timed.
    static Decoded decodeTimed(platform::codec::Format format, const uint8_t* data, size_t size,
                               const FrameBounds& bounds);
    // The codec's picture of the current frame, whose n bytes are in `_compressed`: decoded ahead
    // when frames are shown in order, else decoded now. Frames shown in order have the next few
    // decoded ahead on other threads while a frame takes decodeAheadAfter() or more to decode.
    OSErr codecPicture(platform::codec::Format format, uint32_t n, platform::codec::Picture& picture);
    void decodeAhead(platform::codec::Format format);
    // Whether the frame, shown next in order, has its picture decoding ahead.
    bool decodedAhead(uint32_t frame) const;
    bool encapsulated() const;
    // The bytes of the current chunk as stored, without the item headers of its fragments, into
    // `out` (at most `capacity` bytes); the number of bytes or -1 with the status set.
    int64_t readChunkBytes(uint8_t* out, uint64_t capacity, Bytes* grow);
    // The steps of initMediaSamplesContext; those answering a value or a bool answer null or
    // false with the status set when the presentation cannot go on.
    struct FrameShape {
        uint32_t frameBytes = 0;
        uint16_t samplesPerPixel = 0;
        uint16_t bitsAllocated = 0;
    };
    const dicmXferSyntaxInfo* usableSyntax();
    bool readFrameShape(FrameShape& shape);
    static bool decodedHere(const dicmXferSyntaxInfo& syntax, const FrameShape& shape);
    bool openSourceFile();
    uint32_t compressedFrameCapacity(uint32_t frameBytes);
    bool makeFrameBuffers(const dicmXferSyntaxInfo& syntax, uint32_t frameBytes, bool codecDrawn);
    void readFirstFrame(uint32_t frameBytes);
    void attachDrawer();
    // Whether some chunk of the file earns a frame before its buffers are made: native samples
    // that FrameBounds::earnedByShare accepts, or for RLE and lossless JPEG the data of a whole
    // frame (the most their codings can give).
    bool dataFillsAFrame();
    // The same for frames of a codestream (those a platform codec decodes, or `lossless` JPEG):
    // some chunk's codestream announces a picture the frame holds (FrameBounds::holds) and, for
    // JPEG, has the bytes to code the picture it announces.
    bool codestreamFitsFrame(int64_t fileSize, bool lossless);
    // The RLE frame in `_compressed` (n bytes) into `buffer`.
    // The bytes of the current frame, read as `size` bytes of a big-endian OW value, in the
    // order of their samples.
    void unswapBytePairs(uint8_t* buffer, uint32_t size);
    int32_t decodeRLE(uint32_t n, uint8_t* buffer);
    int32_t decodeLosslessJPEG(uint32_t n, uint8_t* buffer);
    // The session's drawing of the current frame after the working buffer changed (or not); the
    // status of a frame a codec could draw only in part, else 0.
    int32_t drawFrame(bool refreshed);
    // A codec-drawn frame the session could not draw whole: black, with what its codestream
    // gives at the top left (JPEG); `status` unless the decoder has one of its own.
    int32_t drawCodecRows(int32_t status);
    // Black over the whole picture of a codec-drawn frame.
    void blackOut();
    // The columns and rows the codestream of a codec-drawn frame (n bytes) declares, into
    // `_compressedColumns` and `_compressedRows`, when they lie within the frame; else 0 with the
    // status set. Fewer columns or rows than the frame set kDicomFrameIncomplete.
    void measureCodestream(const uint8_t* data, uint32_t n);
    platform::codec::Format codecFormat() const;
    // The file still is the one opened: same size and modification time.
    bool streamUnchanged();
    // Whether the working buffer holds the current frame refreshed with the drawer's present
    // window and byte order, nothing refreshed since; and whether the drawer's picture is the
    // drawing of the working buffer as it is, nothing drawn over it since.
    bool frameRefreshed();
    bool pictureIntact() const;
    // The drawer just drew the working buffer (refreshed from the current frame when `refreshed`).
    void noteDrawn(bool refreshed);
    // Windowed grey frames are windowed when they are first drawn, and only as far as that drawing
    // reads them: a frame fitted into a smaller rectangle has only the samples it keeps windowed.
    // Whether the frame just read (with `frameError`) waits so, its samples aside, nothing of it
    // windowed; false where it is to be drawn whole now.
    bool deferReadFrame(int32_t frameError);
    // The frame read waits, unchanged since, to be windowed.
    bool frameDue();
    // The columns and rows of the drawer's picture that the display's drawing reads, when that is
    // fewer than all of them and the drawing reads nothing else.
    bool displayReads(std::vector<uint8_t>& columns, std::vector<uint8_t>& rows);
    // The frame windowed from its samples aside, the samples of `columns` and `rows` alone when
    // given, and drawn into the picture.
    void windowPicture(std::vector<uint8_t>* columns, std::vector<uint8_t>* rows);
    // A frame waiting, or windowed in part, windowed for what the display draws of it, or whole.
    void pictureForDisplay();
    // A frame waiting, or windowed in part, windowed whole, for those who read the whole picture.
    void wholePicture();
    // The drawer's picture of the working buffer, drawn again unless it is intact.
    void redrawPicture();

    OwnedFile _stream;
    std::unique_ptr<KelvoDicomPixelData> _chunks;
    int32_t _timeScale = 600;
    KelvoDicomPixelDataDrawer _drawer;
    std::unique_ptr<uint8_t[]> _singleFrame;
    // The status of the single frame's read (kDicomFrameIncomplete for data that end inside it).
    int32_t _singleFrameStatus = noErr;
    // The status of the last refreshBuffer: how the frame shown was read.
    int32_t _shownStatus = noErr;
    std::unique_ptr<uint8_t[]> _workingBuffer;
    // Bytes of the working buffer: a frame, or the largest compressed frame a codec draws.
    uint32_t _workingCapacity = 0;
    // Encapsulated frames decoded here, as stored (as long as the longest chunk read).
    Bytes _compressed;
    std::unique_ptr<KelvoDicomDataImagePixel> _imagePixel;
    uint32_t _currentFrame = 0;
    // Frames of a codec's syntax decoded here into samples (see above).
    bool _decodeHere = false;

    // The samples of the last frame read of a multi-frame image, kept before the drawer windows
    // the working buffer in place: raw values come from here.
    Bytes _rawCopy;
    // A strip of every plane of an RLE frame before it is interleaved.
    Bytes _planes;
    // Bytes of the current compressed frame handed to a platform codec, and the columns and rows
    // its codestream declares (0: nothing to draw).
    uint32_t _compressedSize = 0;
    int32_t _compressedColumns = 0;
    int32_t _compressedRows = 0;
    // The frame just read failed, but the working buffer holds the rows it decoded before the
    // failure, the rest 0: it is shown as it is rather than cleared.
    bool _partialFrame = false;
    // Where the samples of the frame last read lie when the drawer windows them from there (the
    // single frame or the raw copy) instead of from the working buffer; null: in the working
    // buffer.
    const uint8_t* _samplesElsewhere = nullptr;
    // The threads that decode codec frames ahead, kept from frame to frame.
    std::unique_ptr<platform::WorkerThreads> _decoders;
    // Codec frames decoding ahead, in frame order, each from its own copy of its bytes.
    struct DecodingAhead {
        uint32_t frame = 0;
        std::future<Decoded> picture;
    };
    std::deque<DecodingAhead> _ahead;
    // The frame last decoded by a codec: the next one is shown in order.
    uint32_t _lastCodecFrame = UINT32_MAX - 1;
    // What the drawer holds, so that a tick or an Update showing the same frame again neither
    // reads, refreshes nor draws it again: the frame the working buffer was refreshed from, with
    // the window, byte-order setting and refresh count of that refresh, and the drawer's counts
    // when it last drew the working buffer.
    struct Rendered {
        bool refreshed = false;
        uint32_t frame = 0;
        Kelvo_NumericalRange window{0.0, 1.0};
        uint8_t autoCorrection = 1;
        bool intact = false;
        uint32_t refreshes = 0;
        uint32_t draws = 0;
        // The frame read waits to be windowed (see deferReadFrame): `frame`, `autoCorrection` and
        // `refreshes` say of which read.
        bool due = false;
        // Only the samples of these columns and rows of the frame were windowed (the other bytes
        // of the working buffer are left from before): what the display's drawing reads.
        bool lines = false;
        std::vector<uint8_t> columns, rows;
    };
    Rendered _rendered;
    // The lines a display's drawing reads, kept so that a frame allocates nothing.
    std::vector<uint8_t> _readColumns, _readRows;
    // Identity of the file when it was opened.
    int64_t _fileSize = -1;
    struct timespec _fileTime {};
};
