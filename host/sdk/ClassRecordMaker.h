// The one way a class record is made, by the plug-ins, the companion and the host alike: the
// fields are named, and every field not named is empty.
#pragma once

#include "REALplugin.h"

// The member tables of a class record (each may be empty).
struct ClassRecordTables {
    REALPropertyRecord* properties = nullptr;
    RBRecordWord propertyCount = 0;
    REALMethodRecord* methods = nullptr;
    RBRecordWord methodCount = 0;
    REALConstantRecord* constants = nullptr;
    RBRecordWord constantCount = 0;
    REALPropertyRecord* sharedProperties = nullptr;
    RBRecordWord sharedPropertyCount = 0;
    REALMethodRecord* sharedMethods = nullptr;
    RBRecordWord sharedMethodCount = 0;
};

// What a class record says besides its member tables. No class here has events, event
// instances, interfaces or attributes.
struct ClassRecordShape {
    const char* name = nullptr;
    const char* superName = nullptr;
    RBRecordWord flags = 0;
    RBRecordWord dataSize = 0;
    REALproc constructor = nullptr;
    REALproc destructor = nullptr;
};

constexpr REALClassRecord makeClassRecord(const ClassRecordShape& shape,
                                          const ClassRecordTables& tables = {}) {
    REALClassRecord record{};
    record.version = kREALPluginVersion;
    record.name = shape.name;
    record.superName = shape.superName;
    record.dataSize = shape.dataSize;
    record.constructor = shape.constructor;
    record.destructor = shape.destructor;
    record.properties = tables.properties;
    record.propertyCount = tables.propertyCount;
    record.methods = tables.methods;
    record.methodCount = tables.methodCount;
    record.constants = tables.constants;
    record.constantCount = tables.constantCount;
    record.flags = shape.flags;
    record.sharedProperties = tables.sharedProperties;
    record.sharedPropertyCount = tables.sharedPropertyCount;
    record.sharedMethods = tables.sharedMethods;
    record.sharedMethodCount = tables.sharedMethodCount;
    return record;
}
