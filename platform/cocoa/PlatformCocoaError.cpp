// Foundation's error object: a domain and a code, platform statuses carried in the OS status domain.
#include "PlatformCocoaError.h"

NSString* const NSOSStatusErrorDomain = NSString::createWithUTF8String("NSOSStatusErrorDomain");

NSError* NSError::errorWithDomain(NSString* domain, NSInteger code) {
    if (!domain) return nullptr;
    domain->retain();
    return autoreleased(new NSError(domain, code));
}

NSError::~NSError() {
    _domain->release();
}
