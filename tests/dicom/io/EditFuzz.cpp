// Untrusted files edited through the API, then written back in the three uncompressed syntaxes and
// compared as the rewrite harness compares them. An input is a file followed by its edits: the
// last byte counts them (up to 15) and the eight bytes of each come before it. The edits set
// values of every binary VR and a few text ones, in one part or several, of 0 to 19 bytes, at the
// top level, inside the first item of a sequence and one level deeper, as pixel data and in
// group 0x0002; remove elements; remove items by index from sequences at the top and nested; and
// anonymise the tree (an edit whose first byte is 0xFF).
// Each edit that answers 0 must be done (an item removed is gone: Count and HasKey say so), one
// that cannot be done must say so and change nothing, and every write must read back as the
// edited tree: a group-0x0002 element put into the data set is then a meta element.
#include "RewriteCompare.h"

#include <cstring>

namespace {

struct Scratch {
    FuzzScratch dir{"edit-fuzz"};
    std::string input = dir.file("in.dcm"), output = dir.file("out.dcm");
};

Scratch& scratch() {
    static Scratch s;
    return s;
}

[[noreturn]] void fail(const char* what, int a = 0, int b = 0) {
    std::fprintf(stderr, "edit: %s (%d, %d)\n", what, a, b);
    std::abort();
}

const char* const kVRs[] = {"OB", "OW", "OF", "OD", "OL", "OV", "UN", "US", "SS", "UL",
                            "SL", "FL", "FD", "AT", "SV", "UV", "LO", "CS", "UI", "DS"};
const uint16_t kGroups[] = {0x0008, 0x0010, 0x0018, 0x0020, 0x0028, 0x0009,
                            0x7FE0, 0x0002, 0x0011, 0x5400, 0x0029, 0x0040};

struct Edit {
    uint8_t kind, groupPick, elementLow, elementHigh, vrPick, length, parts, fill;

    uint16_t group() const { return kGroups[groupPick % std::size(kGroups)]; }
    uint16_t element() const {
        if (group() == 0x7FE0 && (groupPick & 0x80)) return 0x0010; // pixel data
        const uint16_t e = uint16_t(elementLow | elementHigh << 8);
        return e == 0 ? 1 : e; // group lengths are the writer's
    }
    const char* vr() const { return kVRs[vrPick % std::size(kVRs)]; }
};

// A node of the edit's VR holding `length` bytes in `parts` parts (text: printable, each part
// ending in its NUL).
std::unique_ptr<KelvoDicomDataNode> makeNode(const Edit& e) {
    auto node = std::make_unique<KelvoDicomDataNode>(e.vr());
    if (!node->qtObjIsValid()) return nullptr;
    // Text is one value: text in parts is refused by every writer, which the tests show.
    const bool text = node->Format() == kDicmFormatString;
    const size_t length = e.length % 20, parts = text ? 1 : 1 + e.parts % 3;
    size_t left = length;
    for (size_t p = 0; p < parts; ++p) {
        const size_t n = p + 1 == parts ? left : left / 2;
        left -= n;
        std::vector<char> bytes(n);
        for (size_t i = 0; i < n; ++i)
            bytes[i] = text ? char('A' + (e.fill + i) % 26) : char(e.fill * 31 + i * 7 + p);
        if (text) bytes.push_back(0);
        Handle h = NewHandle(Size(bytes.size()));
        if (!h) return nullptr;
        if (!bytes.empty()) std::memcpy(*h, bytes.data(), bytes.size());
        node->Append(h);
        DisposeHandle(h);
    }
    return node;
}

// The group's data set of the tree or item (a new one when it has none); caller owns.
template <class Owner> std::unique_ptr<KelvoDicomDataSet> groupOf(Owner& owner, uint16_t group) {
    std::unique_ptr<Kelvo_QTObj> got(owner.getObjValue(group));
    if (got && got->isA("KelvoDicomDataSet"))
        return std::unique_ptr<KelvoDicomDataSet>(static_cast<KelvoDicomDataSet*>(got.release()));
    return std::make_unique<KelvoDicomDataSet>(group);
}

void setValue(KelvoDicomDataSet& set, const Edit& e) {
    std::unique_ptr<KelvoDicomDataNode> node = makeNode(e);
    if (!node) return;
    set.setProperty(e.element(), e.vr(), *node);
    if (!set.HasKey(e.element()) || set.Error() != 0) {
        // Another VR held there: the value replaces the element.
        set.RemoveKey(e.element());
        set.setProperty(e.element(), e.vr(), *node);
    }
}

// The first sequence of a data set, as an item group (caller owns), and its element.
std::unique_ptr<KelvoDicomDataItemGroup> firstSequence(KelvoDicomDataSet& set, uint16_t& element) {
    QTAtomContainer c = set.Dictionary();
    QTAtom child = 0;
    while (QTNextChildAnyType(c, set.getRootOfItems(), child, &child) == noErr && child) {
        if (DicmUtils_AtomType(c, child) != kDicomSequenceAtom) continue;
        element = DicmUtils_NumberForAtomID(DicmUtils_AtomID(c, child));
        std::unique_ptr<Kelvo_QTObj> got(set.getObjValue(element));
        if (got && got->isA("KelvoDicomDataItemGroup"))
            return std::unique_ptr<KelvoDicomDataItemGroup>(
                static_cast<KelvoDicomDataItemGroup*>(got.release()));
    }
    return nullptr;
}

// Removes an item by index from `items` and checks that the removal is done, or refused with a
// status and nothing changed.
void removeItem(KelvoDicomDataItemGroup& items, const Edit& e) {
    const int32_t before = items.count();
    const int32_t index = int32_t(e.elementLow % 5); // 0 and past the end included
    items.RemoveKey(index);
    const bool there = index >= 1 && index <= before;
    if (there && (items.Error() != 0 || items.count() != before - 1 || items.HasKey(before)))
        fail("an item removed by index is still there", index, before);
    if (!there && (items.Error() == 0 || items.count() != before))
        fail("a missing item was removed", index, before);
}

// The edit applied inside the first item of the first sequence of `set`'s group, `depth` levels
// down; a sequence with one item is made where there is none.
void editInItem(KelvoDicomDataSet& set, const Edit& e, int depth) {
    uint16_t element = 0;
    std::unique_ptr<KelvoDicomDataItemGroup> items = firstSequence(set, element);
    if (!items) {
        element = 0x1140; // a sequence of the dictionary in any group it is used in
        items = std::make_unique<KelvoDicomDataItemGroup>(element);
        KelvoDicomDataItem empty;
        items->setObjValue(0, &empty);
    }
    if (depth == 0 && (e.kind & 0x40)) {
        removeItem(*items, e);
    } else {
        std::unique_ptr<Kelvo_QTObj> got(items->getObjValue(1));
        if (!got || !got->isA("KelvoDicomDataItem")) return;
        auto& item = static_cast<KelvoDicomDataItem&>(*got);
        const uint16_t group = depth == 0 ? e.group() == 0x0002 ? 0x0008 : e.group() : set.groupID();
        std::unique_ptr<KelvoDicomDataSet> inner = groupOf(item, group);
        if (depth == 0)
            setValue(*inner, e);
        else
            editInItem(*inner, e, depth - 1);
        item.setObjValue(group, inner.get());
        items->setObjValue(1, &item);
    }
    set.setSequenceProperty(element, *items);
}

void apply(KelvoDicomDataTree& tree, const Edit& e) {
    const uint16_t group = e.group();
    std::unique_ptr<KelvoDicomDataSet> set = groupOf(tree, group);
    switch (e.kind % 6) {
    case 0:
    case 1:
        setValue(*set, e);
        break;
    case 2: {
        const int32_t n = set->count();
        if (n > 0) set->RemoveKey(set->Key(int16_t(e.elementLow % n)));
        break;
    }
    case 3: // items removed by index, at the top
        editInItem(*set, Edit{0x40, e.groupPick, e.elementLow, 0, 0, 0, 0, 0}, 0);
        break;
    case 4: // a value set inside an item, or an item removed from a nested sequence
        editInItem(*set, e, e.kind & 0x80 ? 1 : 0);
        break;
    default: // a value set two levels down
        editInItem(*set,
                   Edit{0, e.groupPick, e.elementLow, e.elementHigh, e.vrPick, e.length, e.parts, e.fill}, 1);
        break;
    }
    tree.setObjValue(group, set.get());
}

// The meta elements the edited data set held: each must be in the meta group read back.
// A node's bytes, part after part, a text's terminating NUL left out: a value written as UN (numbers
// of no whole count) reads back as text where the dictionary names a text VR.
std::string bytesOf(KelvoDicomDataNode& node) {
    std::string out;
    for (int32_t i = 0; node.qtObjIsValid() && i < node.valueCount(); ++i) {
        Handle h = node.Value(i);
        if (h) out.append(*h, size_t(GetHandleSize(h)));
        DisposeHandle(h);
    }
    if (node.qtObjIsValid() && node.Format() == kDicmFormatString && !out.empty() && out.back() == '\0')
        out.pop_back();
    return out;
}

struct MetaCheck {
    std::vector<std::pair<uint16_t, std::string>> elements;

    void operator()(KelvoDicomDataTree& back, const char* syntax) const {
        std::unique_ptr<KelvoDicomDataHeader> header(back.Header());
        for (const auto& [element, bytes] : elements) {
            KelvoDicomDataNode node;
            if (header) header->getProperty(element, node);
            const std::string got = bytesOf(node);
            // The transfer syntax is the one written; the elements every header carries are
            // filled in where their text is blank.
            const std::string text = bytes.substr(0, bytes.find('\0'));
            const bool filledIn =
                (element <= 0x0003 || element == 0x0012) && text.find_first_not_of(' ') == std::string::npos;
            if (element != 0x0010 && !filledIn &&
                (got.substr(0, bytes.size()) != bytes || got.size() > bytes.size() + 1)) {
                std::fprintf(stderr,
                             "written in %s, meta element (0002,%04x) of %zu bytes reads back as %zu\n",
                             syntax, element, bytes.size(), got.size());
                std::abort();
            }
        }
    }
};

MetaCheck metaOf(KelvoDicomDataTree& tree) {
    MetaCheck m;
    std::unique_ptr<Kelvo_QTObj> got(tree.getObjValue(0x0002));
    if (!got || !got->isA("KelvoDicomDataSet")) return m;
    auto& set = static_cast<KelvoDicomDataSet&>(*got);
    for (int16_t i = 0; i < set.count(); ++i) {
        const uint16_t element = uint16_t(set.Key(i));
        KelvoDicomDataNode node;
        set.getProperty(element, node);
        if (element != 0 && node.qtObjIsValid()) m.elements.emplace_back(element, bytesOf(node));
    }
    return m;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > (1u << 20) || size == 0) return 0;
    const size_t edits = data[size - 1] % 16;
    if (size < 1 + 8 * edits) return 0;
    const size_t fileSize = size - 1 - 8 * edits;
    Scratch& s = scratch();
    if (!FuzzScratch::write(s.input, data, fileSize)) return 0;
    std::unique_ptr<KelvoDicomDataTree> tree(KelvoDicomDataTree::openFile(s.input.c_str()));
    if (!tree || tree->readError() != 0 || tree->isA("KelvoDicomDirectoryDocument")) return 0;
    for (size_t i = 0; i < edits; ++i) {
        const uint8_t* b = data + fileSize + 8 * i;
        if (b[0] == 0xFF) {
            // The tree anonymised: its copy is edited and written from here on.
            tree.reset(tree->anonymize());
            if (!tree) return 0;
            continue;
        }
        apply(*tree, Edit{b[0], b[1], b[2], b[3], b[4], b[5], b[6], b[7]});
    }
    const std::vector<rewrite::Entry> source = rewrite::entries(*tree);
    rewrite::checkRead(source, "the edited tree", false);
    rewrite::writeAndCompare(*tree, source, s.output, metaOf(*tree));
    return 0;
}
