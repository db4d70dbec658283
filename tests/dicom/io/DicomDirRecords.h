// A directory record copied into a new item: the same groups, from no file, so that only its type
// and its place among the records can link it.
#pragma once

#include "KelvoDicomSequence.h"

#include <memory>

inline KelvoDicomDataItem recordFromNoFile(KelvoDicomDataItem& from) {
    KelvoDicomDataItem fresh;
    for (int32_t g = 0; g < from.count(); ++g) {
        const uint16_t group = uint16_t(DicmUtils_NumberForAtomID(from.Key(int16_t(g))));
        std::unique_ptr<Kelvo_QTObj> set(from.getObjValue(group));
        fresh.setObjValue(group, set.get());
    }
    return fresh;
}
