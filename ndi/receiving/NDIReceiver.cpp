#include "ndi/receiving/NDIReceiver.h"

#include <tinyxml2.h>

#include <algorithm>
#include <cstring>
#include <mutex>

#include "logging/Log.h"
#include "ndi/core/NDIRuntime.h"
#include "ndi/receiving/NDIAudioReceiver.h"
#include "ndi/receiving/NDIVideoReceiver.h"

namespace {

const char* const Tag = "korvel NDI";
const char* const HardwareAccelerationOn = "<ndi_hwaccel enabled=\"true\"/>";
const char* const HardwareAccelerationOff = "<ndi_hwaccel enabled=\"false\"/>";

}  // namespace

std::atomic<int> NDIReceiver::ReceiverCount{0};

// The atomic post-increment gives receivers constructed at the same time different ids: the first
// gets 0, the next 1. Destruction does not lower the counter, so an id is not handed out again.
NDIReceiver::NDIReceiver() : id(ReceiverCount++) {
    tally.on_program = true;
    tally.on_preview = false;
}

NDIReceiver::~NDIReceiver() {
    // Before the control lock: the watch thread may be waiting for it.
    stopWatching();
    std::lock_guard<std::mutex> control(controlLock);
    releaseReceiver();
}

bool NDIReceiver::createReceiver(const NDISource& source, const NDIReceiverSettings& settings) {
    std::lock_guard<std::mutex> control(controlLock);
    if (receiver != nullptr) {
        releaseReceiver();
    }
    this->settings = settings;
    this->source.name = source.name;
    this->source.urlAddress = source.urlAddress;
    tally.on_program = true;
    tally.on_preview = false;
    hardwareAccelerationRequested = settings.hardwareAcceleration;
    // Sends the tally and the acceleration request to the new instance.
    if (!recreateReceiver(true)) {
        return false;
    }

    auto video = std::make_shared<NDIVideoReceiver>(receiver, this->source, this->settings);
    video->setInstanceLock(instanceLock);
    video->setInstance(instance);
    streamReceivers.insert(video);
    if (this->settings.receiveAudio) {
        auto audio = std::make_shared<NDIAudioReceiver>(receiver, this->source, this->settings);
        audio->setInstanceLock(instanceLock);
        audio->setInstance(instance);
        streamReceivers.insert(audio);
    }
    // Exists now, but receives nothing until startReceiving.
    NDIRuntime::api().NDIlib_recv_connect(receiver, nullptr);
    requestDelivered = false;
    if (!watchWorker.hasThread()) {
        watchWorker.start([this] { watchConnection(); });
    }
    return true;
}

// Only opens the connection and starts no stream thread; the audio thread, for one, waits for its
// first volume above zero. Without an instance the call does nothing.
void NDIReceiver::startReceiving() {
    std::lock_guard<std::mutex> control(controlLock);
    if (receiver == nullptr) {
        return;
    }
    NDIlib_source_t target;
    target.p_ndi_name = source.name.c_str();
    target.p_url_address = source.urlAddress.c_str();
    NDIRuntime::api().NDIlib_recv_connect(receiver, &target);
}

void NDIReceiver::stopReceiving() {
    std::lock_guard<std::mutex> control(controlLock);
    stopReceivingThread();
    for (const auto& streamReceiver : streamReceivers) {
        streamReceiver->stopReceiving();
    }
    if (receiver != nullptr) {
        NDIRuntime::api().NDIlib_recv_connect(receiver, nullptr);
    }
    requestDelivered = false;
}

NDIStreamType NDIReceiver::getStreamType() const {
    return NDIStreamType::Main;
}

NDIReceiverSettings NDIReceiver::getSettings() const {
    std::lock_guard<std::mutex> control(controlLock);
    return settings;
}

// Leaves hardwareAccelerationRequested alone, unlike changeSettings: the next re-creation uses the
// stored format and bandwidth but repeats the earlier acceleration request.
void NDIReceiver::setSettings(const NDIReceiverSettings& settings) {
    std::lock_guard<std::mutex> control(controlLock);
    this->settings = settings;
}

// Takes no lock, since the returned reference would outlive it; callers rely on the source no
// longer changing.
const NDISource& NDIReceiver::getNDISource() const {
    return source;
}

void NDIReceiver::setNDISource(const NDISource& source) {
    std::lock_guard<std::mutex> control(controlLock);
    this->source.name = source.name;
    this->source.urlAddress = source.urlAddress;
}

NDIColorFormat NDIReceiver::getColorFormat() const {
    std::lock_guard<std::mutex> control(controlLock);
    return settings.colorFormat;
}

// An unchanged format returns early, because a re-creation would interrupt reception for nothing.
// Otherwise the result tells whether the new instance exists.
bool NDIReceiver::setColorFormat(NDIColorFormat colorFormat) {
    std::lock_guard<std::mutex> control(controlLock);
    if (colorFormat == settings.colorFormat) {
        return true;
    }
    settings.colorFormat = colorFormat;
    return recreateReceiver(true);
}

NDIBandwidth NDIReceiver::getBandwidth() const {
    std::lock_guard<std::mutex> control(controlLock);
    return settings.bandwidth;
}

bool NDIReceiver::setBandwidth(NDIBandwidth bandwidth) {
    std::lock_guard<std::mutex> control(controlLock);
    if (bandwidth == settings.bandwidth) {
        return true;
    }
    settings.bandwidth = bandwidth;
    return recreateReceiver(true);
}

// Re-creates the instance even when the settings equal the current ones, unlike setColorFormat and
// setBandwidth.
bool NDIReceiver::changeSettings(const NDIReceiverSettings& settings) {
    std::lock_guard<std::mutex> control(controlLock);
    this->settings = settings;
    // The whole record is taken over, its acceleration request too.
    hardwareAccelerationRequested = settings.hardwareAcceleration;
    return recreateReceiver(true);
}

bool NDIReceiver::isConnected() const {
    std::lock_guard<std::mutex> control(controlLock);
    return receiver != nullptr && NDIRuntime::api().NDIlib_recv_get_no_connections(receiver) > 0;
}

bool NDIReceiver::hasInstance() const {
    std::lock_guard<std::mutex> control(controlLock);
    return receiver != nullptr;
}

NDIlib_tally_t NDIReceiver::getTallyState() const {
    std::lock_guard<std::mutex> control(controlLock);
    return tally;
}

// Stored even without an instance; recreateReceiver sends the stored tally to the next one.
void NDIReceiver::setTallyState(bool onProgram, bool onPreview) {
    std::lock_guard<std::mutex> control(controlLock);
    tally.on_program = onProgram;
    tally.on_preview = onPreview;
    if (receiver != nullptr) {
        NDIRuntime::api().NDIlib_recv_set_tally(receiver, &tally);
    }
}

void NDIReceiver::enableHardwareAcceleration(bool enable) {
    std::lock_guard<std::mutex> control(controlLock);
    // Kept for the instances and connections to come, also while there is none.
    hardwareAccelerationRequested = enable;
    requestDelivered = receiver != nullptr && sendHardwareAccelerationRequest(enable);
}

int NDIReceiver::getId() const {
    return id;
}

// Takes no control lock, so it does not wait for a running re-creation; that is sound only while
// the set stays unchanged. Empty when there is no video receiver.
std::shared_ptr<NDIVideoReceiver> NDIReceiver::getVideoReceiver() const {
    for (const auto& streamReceiver : streamReceivers) {
        if (streamReceiver->getStreamType() == NDIStreamType::Video) {
            return std::dynamic_pointer_cast<NDIVideoReceiver>(streamReceiver);
        }
    }
    return {};
}

std::shared_ptr<NDIAudioReceiver> NDIReceiver::getAudioReceiver() const {
    for (const auto& streamReceiver : streamReceivers) {
        if (streamReceiver->getStreamType() == NDIStreamType::Audio) {
            return std::dynamic_pointer_cast<NDIAudioReceiver>(streamReceiver);
        }
    }
    return {};
}

void NDIReceiver::receiveMetadata() {
    // Also keeps two callers from sharing metadataFrame.
    std::lock_guard<std::mutex> control(controlLock);
    if (receiver == nullptr) {
        return;
    }
    if (NDIRuntime::api().captureVideoOrMetadata(receiver, nullptr, &metadataFrame, 0) !=
        NDIlib_frame_type_metadata) {
        return;
    }
    // The frame goes back to the runtime whatever the evaluation does.
    struct FreeFrame {
        NDIReceiver& owner;
        ~FreeFrame() {
            NDIRuntime::api().NDIlib_recv_free_metadata(owner.receiver, &owner.metadataFrame);
        }
    } freeFrame{*this};
    const char* text = metadataFrame.p_data;
    // The frame's length counts the terminating zero (0: the text is zero-terminated). A
    // runtime that leaves the zero out is read no further than the length it gave.
    size_t limit = MaxMetadataLength + 1;
    if (metadataFrame.length > 0) {
        limit = std::min(limit, static_cast<size_t>(metadataFrame.length));
    }
    const size_t length = text != nullptr ? strnlen(text, limit) : 0;
    // Parsing time grows with the square of the attributes in one element: a longer text
    // is refused before the parser sees it.
    if (length > MaxMetadataLength) {
        if (!longMetadataLogged) {
            longMetadataLogged = true;
            KORVEL_LOG(korvel::logging::Warning, Tag,
                       "Metadata from source '%s' ignored: longer than %u bytes (logged once)",
                       source.name.c_str(), static_cast<unsigned int>(MaxMetadataLength));
        }
        return;
    }
    parseMetadata(text, length);
}

bool NDIReceiver::isRemoteControlEnabled() const {
    return remoteControlEnabled;
}

bool NDIReceiver::recreateReceiver(bool connect) {
    std::shared_ptr<NDIReceiverInstance> previous;
    {
        // Exclusive: no stream receiver is inside a runtime call with the old handle. A
        // frame the host still holds keeps the old instance until its end event.
        std::unique_lock<korvel::os::SharedMutex> exclusive(*instanceLock);
        previous = std::move(instance);
        for (const auto& streamReceiver : streamReceivers) {
            streamReceiver->setInstance(nullptr);
        }
        receiver = nullptr;
        // Destroyed before its successor is created, unless a frame is out.
        previous.reset();

        NDIlib_recv_create_v3_t create;
        if (connect) {
            create.source_to_connect_to.p_ndi_name = source.name.c_str();
            create.source_to_connect_to.p_url_address = source.urlAddress.c_str();
        }
        create.color_format =
            static_cast<NDIlib_recv_color_format_e>(static_cast<int32_t>(settings.colorFormat));
        create.bandwidth =
            static_cast<NDIlib_recv_bandwidth_e>(static_cast<int32_t>(settings.bandwidth));
        create.allow_video_fields = settings.allowVideoFields;
        create.p_ndi_recv_name = source.name.c_str();
        instance = NDIReceiverInstance::create(create);
        receiver = instance ? instance->handle() : nullptr;
        for (const auto& streamReceiver : streamReceivers) {
            streamReceiver->setInstance(instance);
        }
    }
    if (receiver == nullptr) {
        return false;
    }
    KORVEL_LOG(korvel::logging::Info, Tag,
               "Created NDI receiver for source '%s' (Bandwith:%s, ColorFormat:%s, Audio:%s, "
               "MetaData:%s, AllowFields:%s)",
               source.name.c_str(), toString(settings.bandwidth), toString(settings.colorFormat),
               toYesNo(settings.receiveAudio), toYesNo(settings.receiveMetadata),
               toYesNo(settings.allowVideoFields));
    // The source sees the new instance as it saw the old one (the request again once the
    // new instance is connected, if it is not yet).
    NDIRuntime::api().NDIlib_recv_set_tally(receiver, &tally);
    requestDelivered = sendHardwareAccelerationRequest(hardwareAccelerationRequested);
    return true;
}

void NDIReceiver::releaseReceiver() {
    // Stream receivers stop first: a stopping audio thread may still need the shared hold.
    stopReceivingThread();
    for (const auto& streamReceiver : streamReceivers) {
        streamReceiver->stopReceiving();
    }
    if (receiver != nullptr) {
        NDIRuntime::api().NDIlib_recv_connect(receiver, nullptr);
    }
    std::shared_ptr<NDIReceiverInstance> previous;
    {
        // Waits only for runtime calls in progress; a frame still handed out keeps the
        // instance, which goes with the host's end event.
        std::unique_lock<korvel::os::SharedMutex> exclusive(*instanceLock);
        for (const auto& streamReceiver : streamReceivers) {
            streamReceiver->setInstance(nullptr);
        }
        previous = std::move(instance);
        receiver = nullptr;
    }
    // Outside the exclusive hold, so destroying the instance does not keep others waiting for
    // instanceLock.
    previous.reset();
    streamReceivers.clear();
}

void NDIReceiver::parseMetadata(const char* metadata, size_t length) {
    if (metadata == nullptr) {
        return;
    }
    tinyxml2::XMLDocument document;
    if (document.Parse(metadata, length) != tinyxml2::XML_SUCCESS) {
        return;
    }
    const tinyxml2::XMLElement* element = document.FirstChildElement("korvel_ndi");
    if (element == nullptr) {
        return;
    }
    bool enabled = false;
    if (element->QueryBoolAttribute("remote_control", &enabled) != tinyxml2::XML_SUCCESS) {
        enabled = false;
    }
    remoteControlEnabled = enabled;
}

bool NDIReceiver::sendHardwareAccelerationRequest(bool enable) {
    NDIlib_metadata_frame_t frame;
    frame.length = 0;
    frame.timecode = NDIlib_send_timecode_synthesize;
    // The runtime only reads the text.
    frame.p_data = const_cast<char*>(enable ? HardwareAccelerationOn : HardwareAccelerationOff);
    return NDIRuntime::api().NDIlib_recv_send_metadata(receiver, &frame);
}

void NDIReceiver::watchConnection() {
    std::unique_lock<std::mutex> wait(watchLock);
    while (watching) {
        watchStopped.wait_for(wait, ConnectionPollInterval, [this] { return !watching; });
        if (!watching) {
            break;
        }
        wait.unlock();
        sendRequestOnceConnected();
        wait.lock();
    }
}

void NDIReceiver::sendRequestOnceConnected() {
    std::lock_guard<std::mutex> control(controlLock);
    if (receiver == nullptr) {
        return;
    }
    if (NDIRuntime::api().NDIlib_recv_get_no_connections(receiver) <= 0) {
        // The next connection is a new one, which gets the request again.
        requestDelivered = false;
        return;
    }
    if (!requestDelivered) {
        requestDelivered = sendHardwareAccelerationRequest(hardwareAccelerationRequested);
    }
}

void NDIReceiver::stopWatching() {
    {
        // Under the wait's lock, so the thread cannot miss the wake-up between its test of
        // the flag and its wait.
        std::lock_guard<std::mutex> guard(watchLock);
        watchWorker.requestStop();
    }
    watchStopped.notify_all();
    watchWorker.join();
}
