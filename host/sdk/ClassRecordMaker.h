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
    return REALClassRecord{.version = kREALPluginVersion,
                           .name = shape.name,
                           .superName = shape.superName,
                           .dataSize = shape.dataSize,
                           .forSystemUse = 0,
                           .constructor = shape.constructor,
                           .destructor = shape.destructor,
                           .properties = tables.properties,
                           .propertyCount = tables.propertyCount,
                           .methods = tables.methods,
                           .methodCount = tables.methodCount,
                           .events = nullptr,
                           .eventCount = 0,
                           .eventInstances = nullptr,
                           .eventInstanceCount = 0,
                           .interfaces = nullptr,
                           .attributes = nullptr,
                           .attributeCount = 0,
                           .constants = tables.constants,
                           .constantCount = tables.constantCount,
                           .flags = shape.flags,
                           .sharedProperties = tables.sharedProperties,
                           .sharedPropertyCount = tables.sharedPropertyCount,
                           .sharedMethods = tables.sharedMethods,
                           .sharedMethodCount = tables.sharedMethodCount};
}
