// The abstract element value: the first value in the object, further ones in an owned list.
#include "KelvoDicomDataElements.h"

#include <cstring>
#include <memory>

KelvoDicomDataElementValue::KelvoDicomDataElementValue(const KelvoDicomDataElementValue& other)
    : Kelvo_QTObj(other) {
    // No virtual call here: the derived part does not exist yet. The other value's list exists
    // only when its VR allows several values, and this value has the same VR.
    if (other._list && other._list->count() > 0) _list = std::make_unique<Kelvo_QTObjectsList>(*other._list);
}

KelvoDicomDataElementValue& KelvoDicomDataElementValue::operator=(const KelvoDicomDataElementValue& other) {
    if (&other != this) copy(const_cast<KelvoDicomDataElementValue&>(other));
    return *this;
}

KelvoDicomDataElementValue::~KelvoDicomDataElementValue() = default;

void KelvoDicomDataElementValue::defaultStatus() {
    _list.reset();
}

bool KelvoDicomDataElementValue::isA(const char* name) const {
    if (!name) return false;
    return Kelvo_QTObj::isA(name) || std::strcmp(name, "KelvoDicomDataElementValue") == 0;
}

// Answers true only for a valid node whose VR matches this value's VR in its first two characters,
// as "US" does with "US". A null node sets status -108. An invalid node takes its status from
// isValidInstance. A valid node of another VR sets kKelvoWrongType.
bool KelvoDicomDataElementValue::_isDataKindRight(KelvoDicomDataNode* node) {
    Kelvo_QTObj* object = node;
    int32_t error = 0;
    if (!node || !node->qtObjIsValid()) {
        if (node) Kelvo_QTObj::isValidInstance(object, error, false);
        _status = node ? error : -108;
        return false;
    }
    if (std::strncmp(node->VR(), vr(), 2) == 0) return true;
    _status = kKelvoWrongType;
    return false;
}

// A VR the table does not know counts as allowing several values. Only the kDicmVRSingleValue flag
// forbids them.
bool KelvoDicomDataElementValue::multipleValuesAllowed() const {
    const dicmVRInfo* info = DicmDict_VRInfo(vr());
    return !info || (info->flags & kDicmVRSingleValue) == 0;
}

// The list is made on first use. The result is null with no status change when the VR is
// single-valued and no list exists yet. It is null with the list's error when the new list is
// invalid.
Kelvo_QTObjectsList* KelvoDicomDataElementValue::_getList() {
    if (_list || !multipleValuesAllowed()) return _list.get();
    auto list = std::make_unique<Kelvo_QTObjectsList>();
    if (!list->qtObjIsValid()) {
        _status = list->Error();
        return nullptr;
    }
    _list = std::move(list);
    return _list.get();
}

// The first value lives in the object itself, so the count is at least 1; a list of two further
// values gives 3.
uint32_t KelvoDicomDataElementValue::valuesCount() const {
    return 1 + (_list ? uint32_t(_list->count()) : 0u);
}

// Success is judged by the list growing, since addObjValue reports no result.
bool KelvoDicomDataElementValue::appendValue(const KelvoDicomDataElementValue* value) {
    if (!value || std::strncmp(value->vr(), vr(), 2) != 0) return false;
    Kelvo_QTObjectsList* list = _getList();
    if (!list) return false;
    int32_t before = list->count();
    list->addObjValue(const_cast<KelvoDicomDataElementValue*>(value));
    return list->count() > before;
}

bool KelvoDicomDataElementValue::_appendValueByRef(KelvoDicomDataElementValue* value) {
    // A value is never put into its own list, which would make it hold itself.
    if (!value || value == this || std::strncmp(value->vr(), vr(), 2) != 0) return false;
    Kelvo_QTObjectsList* list = _getList();
    if (!list) return false;
    int32_t before = list->count();
    list->addObjValueByRef(value);
    return list->count() > before;
}

KelvoDicomDataElementValue* KelvoDicomDataElementValue::getValue(uint32_t index) {
    if (!_list || index >= uint32_t(_list->count())) return nullptr;
    return static_cast<KelvoDicomDataElementValue*>(_list->getObjValueByRef(int32_t(index)));
}

// The clone's ownership passes to the list only once the list holds it at that index; otherwise
// the unique_ptr deletes it. An index past the end is refused rather than appended.
bool KelvoDicomDataElementValue::setValue(uint32_t index, const KelvoDicomDataElementValue* value) {
    if (!value || !_list || index >= uint32_t(_list->count()) || std::strncmp(value->vr(), vr(), 2) != 0)
        return false;
    std::unique_ptr<Kelvo_QTObj> copy(const_cast<KelvoDicomDataElementValue*>(value)->clone());
    if (!copy) return false;
    _list->setObjValue(int32_t(index), copy.get());
    if (_list->getObjValueByRef(int32_t(index)) != copy.get()) return false;
    (void)copy.release(); // the list holds it now
    return true;
}

bool KelvoDicomDataElementValue::removeValue(uint32_t index) {
    if (!_list || index >= uint32_t(_list->count())) return false;
    int32_t before = _list->count();
    _list->RemoveKey(int32_t(index));
    return _list->count() < before;
}

void KelvoDicomDataElementValue::_copyList(const KelvoDicomDataElementValue& other) {
    if (!other._list || other._list->count() == 0 || &other == this) return;
    // For a single-valued VR, _getList yields null and nothing is copied.
    Kelvo_QTObjectsList* list = _getList();
    if (list) list->copy(*other._list);
}

// For strings one length covers all values, so 5 becomes 6. For numbers it is multiplied first:
// three 2-byte values give 6. The cap keeps the result below 0xFFFFFFFF, DICOM's undefined length.
uint32_t KelvoDicomDataElementValue::lengthForDicom() const {
    uint64_t length = _dataLengthForDicom();
    if (lengthIsPerValue()) length *= valuesCount();
    if (length & 1) ++length;
    return length > 0xFFFFFFFEu ? 0xFFFFFFFEu : uint32_t(length);
}
