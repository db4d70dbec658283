// Data elements in and out of a data set.
#include "KelvoDicomDataElements.h"
#include "KelvoDicomDataSet.h"
#include "KelvoDicomSequence.h"

#include "PlatformErrors.h"

#include <memory>

// Takes ownership of the object source.value() returns, so it is deleted when this returns
// whatever branch runs. A null value, or one of any other class, is dropped without touching
// _status.
void KelvoDicomDataSet::setDataElementProperty(int32_t element, KelvoDicomDataElement& source) {
    std::unique_ptr<Kelvo_QTObj> owned(source.value());
    Kelvo_QTObj* value = owned.get();
    if (!value) return;
    if (value->isA("KelvoDicomDataItemGroup")) {
        setSequenceProperty(element, *static_cast<KelvoDicomDataItemGroup*>(value));
    } else if (value->isA("KelvoDicomDataElementValue")) {
        setDataElementValueProperty(element, *static_cast<KelvoDicomDataElementValue*>(value));
    } else if (value->isA("KelvoDicomDataNode")) {
        // A value with no class of its own (an unknown VR) is stored as the node it is.
        auto* node = static_cast<KelvoDicomDataNode*>(value);
        // A node that is not valid is skipped silently, leaving _status as it was.
        if (node->qtObjIsValid()) setProperty(uint16_t(element), node->VR(), *node);
    }
}

// On success the caller owns the returned element. On failure null is returned and _status says
// why: kKelvoNotFound when no atom matches, or the element's own error.
KelvoDicomDataElement* KelvoDicomDataSet::dataElement(int32_t element) {
    QTAtom atom = FindItem(element, _root);
    if (!atom) {
        _status = kKelvoNotFound;
        return nullptr;
    }
    Kelvo_AtomCoord coord(_container, atom);
    auto result = std::make_unique<KelvoDicomDataElement>(_group, coord);
    if (!result->qtObjIsValid()) {
        _status = result->Error();
        return nullptr;
    }
    return result.release();
}

void KelvoDicomDataSet::dataElement(const KelvoDicomDataElement* element) {
    if (!element) {
        _status = paramErr;
        return;
    }
    if (!element->qtObjIsValid()) {
        _status = element->Error();
        return;
    }
    // An element of another group is refused with kKelvoNothingToWorkOn instead of being stored
    // under this group's tag.
    if (element->group() != _group) {
        _status = kKelvoNothingToWorkOn;
        return;
    }
    // The cast only satisfies the non-const parameter; the element's value object is taken and
    // deleted by setDataElementProperty.
    setDataElementProperty(element->element(), const_cast<KelvoDicomDataElement&>(*element));
}

// Always returns a new list that the caller owns, empty when this set is invalid. Only element and
// sequence atoms are wrapped, and invalid wrappers are dropped without an error.
Kelvo_QTObjectsList* KelvoDicomDataSet::dataElements() {
    auto* list = new Kelvo_QTObjectsList();
    if (!qtObjIsValid()) return list;
    QTAtom child = 0;
    while (QTNextChildAnyType(_container, _root, child, &child) == noErr && child) {
        QTAtomType type = 0;
        QTGetAtomTypeAndID(_container, child, &type, nullptr);
        if (type != kDicomElementAtom && type != kDicomSequenceAtom) continue;
        Kelvo_AtomCoord coord(_container, child);
        auto element = std::make_unique<KelvoDicomDataElement>(_group, coord);
        if (element->qtObjIsValid()) list->addObjValueByRef(element.release());
        _status = noErr;
    }
    return list;
}

// Returns the list's full count, including entries that were not elements or were refused. _status
// ends as noErr even when a store failed.
int32_t KelvoDicomDataSet::dataElements(Kelvo_List* list) {
    if (!qtObjIsValid() || !list) return 0;
    for (int32_t i = 0; i < list->count(); ++i) {
        Kelvo_QTObj* entry = list->getObjValueByRef(i);
        if (entry && entry->isA("KelvoDicomDataElement"))
            dataElement(static_cast<KelvoDicomDataElement*>(entry));
    }
    _status = noErr;
    return list->count();
}
