// The component service: one platform component driven for a task, its settings kept in an atom
// container and in settings documents, and the background threads it runs.
#include "KelvoComponentService.h"

#include "KelvoCoreObjectsDocument.h"
#include "KelvoProperties.h"

#include "PlatformEndian.h"
#include "PlatformErrors.h"
#include "PlatformFixed.h"
#include "PlatformMemory.h"
#include "PlatformMovieThreads.h"
#include "PlatformProperties.h"
#include "PlatformSystem.h"

#include <cstring>
#include <new>

namespace {

// The first system version whose movie toolbox can work on threads of their own.
constexpr SInt32 kThreadedSystemVersion = 0x1030;

// Drives one platform component for a task, keeping its settings in an atom container and running
// work on background threads. Kelvo_ServiceEventsHandler keeps a callback and reference under a
// mutex and calls the callback outside the lock. Kelvo_ComponentService owns a connected
// Kelvo_Component, the settings container (with the component description stored big-endian in an
// atom), a description string and a progress notifier; its calls record errors in _status. The two
// event procedures receive the service as refcon and pass progress to reportProgress, which
// forwards it to the events handler and the notifier. Kelvo_BackgroundThread::run hands a worker
// view its shared RunState, its data source and any movie, then starts a detached pthread that
// runs the user procedure between _begin and _stop and finally frees the view and the data source.
enum : int16_t { kProgressOpen = 0, kProgressUpdate = 1, kProgressClose = 2 };

} // namespace

// ---------------------------------------------------------------------------------------------
// Kelvo_ServiceEventsHandler

Kelvo_ServiceEventsHandler::Kelvo_ServiceEventsHandler(const Kelvo_ServiceEventsHandler& other)
    : Kelvo_BaseEventsHandler() {
    // The source is read through its accessor, which takes the source's own lock.
    Kelvo_EventsCallback callback = nullptr;
    void* reference = nullptr;
    const_cast<Kelvo_ServiceEventsHandler&>(other).getEventsHandler(callback, reference);
    _callback = callback;
    _reference = reference;
}

Kelvo_ServiceEventsHandler& Kelvo_ServiceEventsHandler::operator=(const Kelvo_ServiceEventsHandler& other) {
    // Self-assignment is skipped; copy reads the source under its lock and sets this handler under
    // this one.
    if (&other != this) copy(const_cast<Kelvo_ServiceEventsHandler&>(other));
    return *this;
}

// A handler counts as valid only once a callback has been set.
bool Kelvo_ServiceEventsHandler::qtObjIsValid() {
    std::lock_guard<std::mutex> lock(_mutex);
    return _callback != nullptr;
}

void Kelvo_ServiceEventsHandler::defaultStatus() {
    setEventsHandler(nullptr, nullptr);
}

void Kelvo_ServiceEventsHandler::copy(Kelvo_QTObj& source) {
    // A source that is not a base events handler leaves this handler unchanged, with no error.
    if (&source == this || !source.isA("Kelvo_BaseEventsHandler")) return;
    Kelvo_EventsCallback callback = nullptr;
    void* reference = nullptr;
    // Read through the source's own accessor, so that its lock (if any) is taken on its own.
    static_cast<Kelvo_BaseEventsHandler&>(source).getEventsHandler(callback, reference);
    setEventsHandler(callback, reference);
}

void Kelvo_ServiceEventsHandler::getEventsHandler(Kelvo_EventsCallback& callback, void*& reference) {
    std::lock_guard<std::mutex> lock(_mutex);
    callback = _callback;
    reference = _reference;
}

void Kelvo_ServiceEventsHandler::setEventsHandler(Kelvo_EventsCallback callback, void* reference) {
    std::lock_guard<std::mutex> lock(_mutex);
    _callback = callback;
    _reference = reference;
}

void Kelvo_ServiceEventsHandler::notifyEvent(uint32_t event, void* data, int32_t parameter) const {
    Kelvo_EventsCallback callback = nullptr;
    void* reference = nullptr;
    {
        std::lock_guard<std::mutex> lock(_mutex);
        callback = _callback;
        reference = _reference;
    }
    // Outside the lock: the listener may set the handler again.
    if (callback) callback(event, data, parameter, reference);
}

// ---------------------------------------------------------------------------------------------
// Kelvo_ComponentService

Kelvo_ComponentService::Kelvo_ComponentService() = default;

// An invalid source sets paramErr and copies nothing, leaving the new service without a component.
Kelvo_ComponentService::Kelvo_ComponentService(const Kelvo_ComponentService& other) : Kelvo_QTObj(other) {
    if (!const_cast<Kelvo_ComponentService&>(other).qtObjIsValid()) {
        _status = paramErr;
        return;
    }
    _backgroundTask = other._backgroundTask;
    _eventsHandler = other._eventsHandler;
    // The copy gets its own component object and opens its own connection through initConnection.
    auto* component = new (std::nothrow) Kelvo_Component(*other._component);
    if (!component) {
        _status = memFullErr;
        return;
    }
    initConnection(component);
    // The settings are copied only when the new connection succeeded. QTCopyAtom from atom 0
    // copies the whole container.
    if (_component && other._settings) {
        QTAtomContainer copy = nullptr;
        OSErr err = QTCopyAtom(other._settings, 0, &copy);
        if (err == noErr)
            _settings = copy;
        else
            _status = err;
    }
}

Kelvo_ComponentService::~Kelvo_ComponentService() {
    // The listed threads go with the list; their workers run on their own state and finish.
    _threads.clear();
    delete _component;
    if (_settings) QTDisposeAtomContainer(_settings);
    // Allocated with new[] by Description, hence delete[].
    delete[] _description;
    delete _notifier;
}

// The reference is the component instance, or null without a connection.
void* Kelvo_ComponentService::qtObjReference() {
    return _component ? static_cast<void*>(_component->instance()) : nullptr;
}

bool Kelvo_ComponentService::isA(const char* name) const {
    if (!name) return false;
    // Answers to its own name and to every name its base accepts.
    return Kelvo_QTObj::isA(name) || std::strcmp(name, "Kelvo_ComponentService") == 0;
}

// Takes ownership of component. The one held before is deleted, unless it is the same pointer.
void Kelvo_ComponentService::initConnection(Kelvo_Component* component) {
    if (component != _component) delete _component;
    _component = nullptr;
    // A null component, or an invalid one carrying an error (deleted here), connects nothing; an
    // invalid one without an error fails to connect below.
    if (!Kelvo_QTObj::isValidInstance(component, _status, true)) return;
    _component = component;
    _component->openConnection();
    if (!_component->isConnected()) {
        // The component's own error is kept, or paramErr when it reports none. The failed
        // component is deleted, leaving no connection.
        _status = _component->Error() != noErr ? _component->Error() : int32_t(paramErr);
        delete _component;
        _component = nullptr;
    }
}

// Returns the property value as a Handle, or null with _status set; without a connection the
// property is built on a null instance.
Handle Kelvo_ComponentService::getProperty(uint32_t propClass, uint32_t propID) {
    Kelvo_PropertyComponent property(_component ? _component->instance() : nullptr, propClass);
    Handle value = property.getInfo(propID) ? property.getValue() : nullptr;
    if (!value) _status = property.Error() != noErr ? property.Error() : int32_t(paramErr);
    return value;
}

// Copies the value into the caller's buffer and returns the bytes written, or 0 with _status set.
uint32_t Kelvo_ComponentService::getProperty(uint32_t propClass, uint32_t propID, void* value,
                                             uint32_t size) {
    Kelvo_PropertyComponent property(_component ? _component->instance() : nullptr, propClass);
    if (!property.getInfo(propID)) {
        _status = property.Error() != noErr ? property.Error() : int32_t(paramErr);
        return 0;
    }
    if (!value) {
        _status = paramErr;
        return 0;
    }
    // For example, an 8-byte value asked into a 4-byte buffer fails with the bad-value-size error
    // and writes nothing.
    if (property.valueSize() > size) {
        _status = kQTPropertyBadValueSizeErr;
        return 0;
    }
    uint32_t written = property.getValue(value);
    _status = property.Error();
    return _status == noErr ? written : 0;
}

// Success resets _status to noErr.
bool Kelvo_ComponentService::setProperty(uint32_t propClass, uint32_t propID, const void* value,
                                         uint32_t size) {
    Kelvo_PropertyComponent property(_component ? _component->instance() : nullptr, propClass);
    if (property.getInfo(propID) && property.setValue(value, size)) {
        _status = noErr;
        return true;
    }
    _status = property.Error() != noErr ? property.Error() : int32_t(paramErr);
    return false;
}

// Reads the first description atom under the root. Its data must be exactly
// kKelvoComponentDescSize bytes, holding five big-endian 32-bit fields at offsets 0, 4, 8, 12 and
// 16. A missing atom returns 0 with _status untouched, and a wrong size sets paramErr. The
// description is filled in only on success.
QTAtom Kelvo_ComponentService::GetComponentDescFromSetting(ComponentDescription* description) {
    if (!_settings || !description) return 0;
    QTAtom atom = QTFindChildByIndex(_settings, 0, kKelvoComponentDescAtom, 1, nullptr);
    if (!atom) return 0;
    int32_t size = 0;
    Ptr bytes = nullptr;
    if (QTGetAtomDataPtr(_settings, atom, &size, &bytes) != noErr || size != kKelvoComponentDescSize) {
        _status = paramErr;
        return 0;
    }
    const auto* p = reinterpret_cast<const uint8_t*>(bytes);
    description->componentType = platform::loadBE32(p);
    description->componentSubType = platform::loadBE32(p + 4);
    description->componentManufacturer = platform::loadBE32(p + 8);
    description->componentFlags = platform::loadBE32(p + 12);
    description->componentFlagsMask = platform::loadBE32(p + 16);
    return atom;
}

// Stores the component's type, subtype, manufacturer and flags big-endian, so the bytes read back
// alike on any host; the flags mask is written as 0. The atom is inserted at index 1, the index
// the reader asks for.
QTAtom Kelvo_ComponentService::SetComponentDescToSetting() {
    if (!_settings || !_component) {
        _status = paramErr;
        return 0;
    }
    uint8_t bytes[kKelvoComponentDescSize];
    platform::storeBE32(bytes, _component->Type());
    platform::storeBE32(bytes + 4, _component->SubType());
    platform::storeBE32(bytes + 8, _component->Manufacturer());
    platform::storeBE32(bytes + 12, _component->Properties());
    platform::storeBE32(bytes + 16, 0);
    QTAtom atom = 0;
    _status =
        QTInsertChild(_settings, 0, kKelvoComponentDescAtom, 0, 1, kKelvoComponentDescSize, bytes, &atom);
    return _status == noErr ? atom : 0;
}

// A linear search by uid, giving -1 when no listed thread matches.
int32_t Kelvo_ComponentService::_indexOfThread(const Kelvo_UUID& uid) {
    const int32_t n = _threads.count();
    for (int32_t i = 0; i < n; ++i) {
        auto* thread = static_cast<Kelvo_BackgroundThread*>(_threads.getObjValueByRef(i));
        if (thread && thread->uid() == uid) return i;
    }
    return -1;
}

void Kelvo_ComponentService::_addThread(Kelvo_BackgroundThread* thread) {
    // A thread whose uid is already listed is ignored.
    if (!thread || _indexOfThread(thread->uid()) >= 0) return;
    _threads.addObjValueByRef(thread);
}

void Kelvo_ComponentService::_removeThread(const Kelvo_UUID& uid) {
    const int32_t index = _indexOfThread(uid);
    if (index >= 0) _threads.RemoveKey(index);
}

// Counts every listed thread, running or not.
int16_t Kelvo_ComponentService::countOfActiveThreads() {
    return int16_t(_threads.count());
}

// The text is copied with its terminator. The old copy is freed only once the new one exists, so a
// failed allocation keeps the old text.
void Kelvo_ComponentService::Description(const char* text) {
    if (!text) {
        _status = paramErr;
        return;
    }
    const size_t n = std::strlen(text);
    auto* copy = new (std::nothrow) char[n + 1];
    if (!copy) {
        _status = memFullErr;
        return;
    }
    std::memcpy(copy, text, n + 1);
    delete[] _description;
    _description = copy;
}

void Kelvo_ComponentService::DefaultCallback(bool on) {
    _defaultCallback = on ? 1 : 0;
}

// An invalid service changes nothing. A null or invalid notifier clears the current one; otherwise
// a copy of it is kept. The swap happens under the lock that reportProgress reads through, and the
// old notifier is deleted outside it.
void Kelvo_ComponentService::Callback(Kelvo_ProgressNotifier* notifier) {
    if (!qtObjIsValid()) return;
    Kelvo_ProgressNotifier* copy = nullptr;
    if (notifier && notifier->qtObjIsValid()) {
        copy = new (std::nothrow) Kelvo_ProgressNotifier(*notifier);
        if (!copy) {
            _status = memFullErr;
            return;
        }
    }
    Kelvo_ProgressNotifier* old = nullptr;
    {
        std::lock_guard<std::mutex> lock(_notifierMutex);
        old = _notifier;
        _notifier = copy;
    }
    delete old;
    _status = noErr;
}

// Without settings, the document is written with no node data. _status ends with the error of the
// last step taken.
void Kelvo_ComponentService::WriteSettings(const char* path) {
    if (!qtObjIsValid()) return;
    Kelvo_QTObjDocument document(serviceId());
    if (document.Error() != noErr) {
        _status = document.Error();
        return;
    }
    if (_settings) {
        Handle flat = nullptr;
        OSErr err = QTFlattenAtomContainer(_settings, &flat);
        if (err != noErr) {
            _status = err;
            return;
        }
        uint32_t tag = _settingsTag;
        // The tag is passed only when it is non-zero.
        document.Doc_NodeData(flat, tag != 0 ? &tag : nullptr, _description);
        DisposeHandle(flat);
        if (document.Error() != noErr) {
            _status = document.Error();
            return;
        }
    }
    document.Doc_Write(path);
    _status = document.Error();
}

// Asks the component instance whether it can do the selector; only a reply of 1 counts as yes.
bool Kelvo_ComponentService::HasFeature(int16_t selector) {
    if (!_component || !_component->instance()) return false;
    int16_t asked = selector;
    return platform::callComponent(_component->instance(), kComponentCanDoSelect, &asked) == 1;
}

bool Kelvo_ComponentService::SettingsExist(OSType type) {
    return _settings && QTCountChildrenOfType(_settings, 0, type) > 0;
}

// Returns a new component built from the id; the service keeps no pointer to it, so the caller
// owns it.
Kelvo_Component* Kelvo_ComponentService::ServiceInfo() {
    if (!_component) return nullptr;
    auto* info = new (std::nothrow) Kelvo_Component(_component->id());
    if (!info) _status = memFullErr;
    return info;
}

// A zero type is ignored, keeping the current one.
void Kelvo_ComponentService::FileType(OSType type) {
    if (type != 0) _fileType = type;
}

void Kelvo_ComponentService::FileCreator(OSType creator) {
    if (creator != 0) _fileCreator = creator;
}

// The returned dictionary is a new copy of the settings, owned by the caller. On failure it
// returns null with _status set.
Kelvo_Dictionary* Kelvo_ComponentService::Properties() {
    if (!_settings) return nullptr;
    auto* dictionary = new (std::nothrow) Kelvo_Dictionary();
    if (!dictionary) {
        _status = memFullErr;
        return nullptr;
    }
    dictionary->Copy(_settings);
    if (dictionary->Error() != noErr) {
        _status = dictionary->Error();
        delete dictionary;
        return nullptr;
    }
    return dictionary;
}

// Replaces the settings with a copy of the dictionary's container. A null or empty dictionary sets
// paramErr, and a failed copy keeps the old settings.
void Kelvo_ComponentService::Properties(Kelvo_Dictionary* dictionary) {
    if (!Kelvo_QTObj::isValidInstance(dictionary, _status, false)) return;
    if (!dictionary->Dictionary() || dictionary->empty()) {
        _status = paramErr;
        return;
    }
    QTAtomContainer copy = nullptr;
    _status = QTCopyAtom(dictionary->Dictionary(), 0, &copy);
    if (_status != noErr) return;
    if (_settings) QTDisposeAtomContainer(_settings);
    _settings = copy;
}

bool Kelvo_ComponentService::hasGUI() {
    return false;
}

// Requires a system version from kThreadedSystemVersion up, and a component whose description is
// marked thread-safe.
bool Kelvo_ComponentService::hasBackgroundThreading() {
    SInt32 version = 0;
    if (Gestalt(gestaltSystemVersion, &version) != noErr || version < kThreadedSystemVersion) return false;
    if (!_component) return false;
    Kelvo_Component described(_component->id());
    return described.isThreadSafe();
}

// When threading is unavailable, the request is ignored and the flag keeps its value.
void Kelvo_ComponentService::backgroundTaskEnabled(bool on) {
    if (hasBackgroundThreading()) _backgroundTask = on ? 1 : 0;
}

// The notifier's callback and reference are read under its lock and called outside it. Open sends
// only the started event. Update sends the fraction to both the handler and the notifier. Close
// sends the ended event and 1.0. Any other message is ignored.
void Kelvo_ComponentService::reportProgress(int16_t message, Fixed progress) {
    Kelvo_ProgressCallback callback = nullptr;
    void* reference = nullptr;
    {
        std::lock_guard<std::mutex> lock(_notifierMutex);
        if (_notifier) {
            callback = _notifier->callback();
            reference = _notifier->reference();
        }
    }
    switch (message) {
    case kProgressOpen:
        _eventsHandler.notifyEvent(kKelvoEventWorkStarted, &_uid, 0);
        break;
    case kProgressUpdate: {
        // Fixed is 16.16, so 0x00008000 gives 0.5.
        double fraction = Fix2X(progress);
        _eventsHandler.notifyEvent(kKelvoEventWorkProgress, &fraction, 0);
        if (callback) callback(fraction, reference, 0);
        break;
    }
    case kProgressClose:
        _eventsHandler.notifyEvent(kKelvoEventWorkEnded, &_uid, 0);
        if (callback) callback(1.0, reference, 0);
        break;
    default:
        break;
    }
}

// refcon carries the service pointer. Null returns paramErr here, while the movie procedure below
// returns noErr either way.
OSErr Kelvo_ComponentServiceICMEventsProc(int16_t message, Fixed progress, intptr_t refcon) {
    auto* service = reinterpret_cast<Kelvo_ComponentService*>(refcon);
    if (!service) return paramErr;
    service->reportProgress(message, progress);
    return noErr;
}

OSErr Kelvo_ComponentServiceMovieEventsProc(Movie, int16_t message, int16_t, Fixed progress,
                                            intptr_t refcon) {
    auto* service = reinterpret_cast<Kelvo_ComponentService*>(refcon);
    if (service) service->reportProgress(message, progress);
    return noErr;
}

// ---------------------------------------------------------------------------------------------
// Kelvo_BackgroundThread

namespace {

// The platform movie of a data source that is a movie wrapper (known by name: the movie classes
// live above this library), or null.
Movie movieOf(Kelvo_QTObj* source) {
    return source && source->isA("Kelvo_Movie") ? static_cast<Movie>(source->qtObjReference()) : nullptr;
}

bool attachedHere(Movie movie) {
    Boolean here = false;
    return movie && GetMovieThreadAttachState(movie, &here, nullptr) == noErr && here;
}

} // namespace

// The RunState made here is shared with every worker view that run creates.
Kelvo_BackgroundThread::Kelvo_BackgroundThread(UserProcedure procedure)
    : _state(std::make_shared<RunState>()), _userProcedure(procedure) {}

// The worker view shares the state and takes over the data source. Clearing the owner's pointer
// leaves only the view to delete it, and _isRunView marks the view.
Kelvo_BackgroundThread::Kelvo_BackgroundThread(Kelvo_BackgroundThread& owner, WorkerTag)
    : Kelvo_QTObj(owner), _state(owner._state), _dataSource(owner._dataSource),
      _eventsHandler(owner._eventsHandler), _uid(owner._uid), _userProcedure(owner._userProcedure),
      _isRunView(true) {
    owner._dataSource = nullptr;
}

Kelvo_BackgroundThread::~Kelvo_BackgroundThread() {
    delete _dataSource;
}

// Valid means a run is in progress. Since the state is shared, the owner and its view answer
// alike.
bool Kelvo_BackgroundThread::qtObjIsValid() {
    return _state->running.load(std::memory_order_acquire);
}

bool Kelvo_BackgroundThread::isA(const char* name) const {
    if (!name) return false;
    return Kelvo_QTObj::isA(name) || std::strcmp(name, "Kelvo_BackgroundThread") == 0;
}

// Only a worker view on its own pthread answers true; _worker is set in threadMain.
bool Kelvo_BackgroundThread::onWorker() const {
    return _isRunView && pthread_equal(pthread_self(), _worker);
}

void Kelvo_BackgroundThread::report(uint32_t event, int32_t parameter) {
    _eventsHandler.notifyEvent(event, &_uid, parameter);
}

// Called off the worker, it only sets kKelvoThreadActive. On the worker it marks the run ended, so
// later _begin and _stop calls do nothing.
void Kelvo_BackgroundThread::_cleanThread() {
    if (!onWorker()) {
        _status = kKelvoThreadActive;
        return;
    }
    _ended = true;
}

// The toolbox is entered once, and a data-source movie is attached once. A failure reports the
// failed event with the error and ends the run.
bool Kelvo_BackgroundThread::_begin() {
    if (!onWorker() || _ended) return false;
    _status = noErr;
    if (!_enteredMovies) {
        _status = EnterMoviesOnThread(0);
        _enteredMovies = _status == noErr;
    }
    if (Movie movie = movieOf(_dataSource); _status == noErr && movie && !_attachedMovie) {
        _status = AttachMovieToCurrentThread(movie);
        _attachedMovie = _status == noErr;
    }
    if (_status != noErr) {
        report(kKelvoEventWorkFailed, _status);
        _cleanThread();
        return false;
    }
    report(kKelvoEventWorkStarted, 0);
    return true;
}

// Reports the ended event at most once per run.
void Kelvo_BackgroundThread::_stop() {
    if (!onWorker() || _ended) return;
    report(kKelvoEventWorkEnded, 0);
    _cleanThread();
}

bool Kelvo_BackgroundThread::isBusy() {
    return _state->busy.load(std::memory_order_acquire);
}

Kelvo_QTObj* Kelvo_BackgroundThread::dataSource() {
    return _dataSource;
}

// Refused while running or without a user procedure. The source is cloned, and the old copy is
// deleted only after the clone succeeds.
void Kelvo_BackgroundThread::dataSource(Kelvo_QTObj* source) {
    if (qtObjIsValid() || !_userProcedure) {
        _status = kKelvoThreadActive;
        return;
    }
    if (!Kelvo_QTObj::isValidInstance(source, _status, false)) return;
    Kelvo_QTObj* copy = source->clone();
    if (!copy) {
        _status = kKelvoBadArgumentObject;
        return;
    }
    delete _dataSource;
    _dataSource = copy;
}

// Only the owner can start a run, and only when none is in progress. A missing data source reports
// the failed event.
void Kelvo_BackgroundThread::run() {
    if (_isRunView || qtObjIsValid()) {
        _status = kKelvoThreadActive;
        return;
    }
    if (!_dataSource) {
        _status = kKelvoBadArgumentObject;
        report(kKelvoEventWorkFailed, _status);
        return;
    }
    // The movie goes to the worker, which attaches it to itself.
    const Movie movie = movieOf(_dataSource);
    // The movie is detached only when this thread holds it; the flag allows it to be reattached on
    // failure.
    const bool detached = attachedHere(movie) && DetachMovieFromCurrentThread(movie) == noErr;
    auto* view = new (std::nothrow) Kelvo_BackgroundThread(*this, WorkerTag{});
    if (!view) {
        if (detached) reattach(movie);
        _status = memFullErr;
        return;
    }
    // Set before the thread starts, so a second run is refused at once.
    _state->running.store(true, std::memory_order_release);
    pthread_attr_t attributes;
    int result = pthread_attr_init(&attributes);
    if (result == 0) {
        // Detached, so the worker is never joined and frees its own view.
        result = pthread_attr_setdetachstate(&attributes, PTHREAD_CREATE_DETACHED);
        pthread_t thread;
        if (result == 0) result = pthread_create(&thread, &attributes, threadMain, view);
        pthread_attr_destroy(&attributes);
    }
    if (result != 0) {
        // No worker: the data source comes back and nothing was reported.
        _state->running.store(false, std::memory_order_release);
        // The data source is taken back from the view before the view is deleted.
        _dataSource = view->_dataSource;
        view->_dataSource = nullptr;
        delete view;
        if (detached) reattach(movie);
    }
    // _status holds the pthread error code, which is 0 on success.
    _status = result;
}

void Kelvo_BackgroundThread::reattach(Movie movie) {
    // This thread had the movie before: it takes it back as it was, entered or not.
    EnterMoviesOnThread(0);
    AttachMovieToCurrentThread(movie);
    ExitMoviesOnThread();
}

void* Kelvo_BackgroundThread::threadMain(void* argument) {
    auto* view = static_cast<Kelvo_BackgroundThread*>(argument);
    // Must precede the procedure, since onWorker compares the current thread with _worker.
    view->_worker = pthread_self();
    defaultServiceProcedure(view);
    // The worker hands the movie back to no thread and leaves the toolbox before the data
    // source goes.
    if (view->_attachedMovie) DetachMovieFromCurrentThread(movieOf(view->_dataSource));
    if (view->_enteredMovies) ExitMoviesOnThread();
    // The run is over: free what it held, then say so. The data source goes last, so that
    // whoever waits for it to go finds the thread idle.
    std::shared_ptr<RunState> state = view->_state;
    Kelvo_QTObj* source = view->_dataSource;
    view->_dataSource = nullptr;
    delete view;
    state->busy.store(false, std::memory_order_release);
    state->running.store(false, std::memory_order_release);
    delete source;
    return nullptr;
}

// Runs only on the worker and only when not already busy. The busy flag it sets is cleared by
// threadMain.
void Kelvo_BackgroundThread::defaultServiceProcedure(Kelvo_BackgroundThread* thread) {
    if (!thread || !thread->onWorker() || thread->isBusy()) return;
    thread->_state->busy.store(true, std::memory_order_release);
    // A failed _begin has already reported and ended the run.
    if (!thread->_begin()) return;
    if (thread->_userProcedure(thread)) {
        thread->_stop();
        return;
    }
    // A false result from the user procedure reports the failed event with _status, unless the run
    // has already ended.
    if (!thread->_ended) thread->report(kKelvoEventWorkFailed, thread->_status);
    thread->_cleanThread();
}
