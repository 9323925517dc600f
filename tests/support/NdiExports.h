/*
 * Holds a table of typed function pointers through which tests call the plug-in as a host would,
 * without linking to it. The pointers start null, and bindEach() hands each one with its export
 * name to a binder supplied by the caller. That has to come first, because findSource() calls
 * through the query pointers without checking them. Looking up a C export by name checks no types,
 * so each signature here must match the plug-in's own.
 */
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "ndi/api/TextureUpdateCallback.h"
#include "ndi/core/NDIRecords.h"

namespace korvel::test {

// korvel_NDI's C exports (logging aside) as a host sees them: one function pointer each,
// bound by name from the loaded plug-in.
struct NdiExports {
    // This returns a C++ object by value, so the plug-in and the caller must agree on the layout
    // of std::string and on how it is freed.
    std::string (*GetLibraryInfo)() = nullptr;
    int32_t (*GetLibraryInfoText)(char*, int32_t, int32_t*) = nullptr;
    int32_t (*InitializeNDI)() = nullptr;
    int32_t (*ShutdownNDI)() = nullptr;
    int32_t (*StartFindingSources)(int) = nullptr;
    int32_t (*StopFindingSources)() = nullptr;
    bool (*HaveSourcesChanged)() = nullptr;
    int32_t (*BeginQuerySources)() = nullptr;
    int32_t (*EndQuerySources)() = nullptr;
    int32_t (*GetSourceCount)(int*) = nullptr;
    int32_t (*GetSourcesStringLengths)(int*, int*, int) = nullptr;
    int32_t (*GetSourceAtIndex)(char*, char*, int) = nullptr;
    int32_t (*GetOrCreateReceiver)(const NDISourceInfo*, const NDIReceiverSettings*,
                                   NDIReceiverData*) = nullptr;
    int32_t (*GetReceiver)(const NDIReceiverData*, void**) = nullptr;
    int32_t (*StartReceiving)(const NDIReceiverData*) = nullptr;
    int32_t (*StopReceiving)(const NDIReceiverData*) = nullptr;
    int32_t (*DestroyReceiver)(const NDIReceiverData*) = nullptr;
    int32_t (*DestroyReceivers)() = nullptr;
    int32_t (*SetTally)(const NDIReceiverData*, bool, bool) = nullptr;
    int32_t (*SetColorFormat)(const NDIReceiverData*, NDIColorFormat) = nullptr;
    int32_t (*SetBandwidth)(const NDIReceiverData*, NDIBandwidth) = nullptr;
    int32_t (*ChangeSettings)(const NDIReceiverData*, const NDIReceiverSettings*) = nullptr;
    int32_t (*SetReceiverVolume)(const NDIReceiverData*, float) = nullptr;
    int32_t (*ReceiveMetadata)(const NDIReceiverData*, bool*) = nullptr;
    int32_t (*GetReceiverData)(NDIReceiverData*) = nullptr;
    int32_t (*CreateSender)(const char*, NDISenderHandle*) = nullptr;
    int32_t (*CreateSenderWithSettings)(const char*, const NDISenderSettings*,
                                        const VideoDescription*, NDISenderHandle*) = nullptr;
    int32_t (*GetOrCreateSender)(const char*, NDISenderHandle*) = nullptr;
    bool (*SenderExists)(const char*) = nullptr;
    int32_t (*SetMetadata)(const NDISenderHandle*, const char*) = nullptr;
    int32_t (*DestroySender)(NDISenderHandle*) = nullptr;
    int32_t (*GetSender)(const NDISenderHandle*, void**) = nullptr;
    int32_t (*EnableSending)(const NDISenderHandle*, bool) = nullptr;
    int32_t (*SendData)(const NDISenderHandle*) = nullptr;
    int32_t (*SendFrame)(const NDISenderHandle*, void*, unsigned int, unsigned int,
                         NDIFourCC) = nullptr;
    int32_t (*SyncSender)(const NDISenderHandle*) = nullptr;
    TextureUpdateCallback (*GetTextureUpdateCallback)() = nullptr;
    int (*EnableStopwatch)() = nullptr;

    // The name and URL address of the first source whose name ends with "(name)", as the
    // engine's scripts query them; empty strings when none appears within `limit`.
    std::pair<std::string, std::string> findSource(const std::string& name,
                                                   std::chrono::milliseconds limit) {
        // For the name cam the suffix is "(cam)", five characters. A source "HOST (cam)" has ten,
        // so the comparison starts at position 5 and matches, whatever the host is called.
        const std::string suffix = "(" + name + ")";
        // The deadline is tested only between passes: a pass under way is finished, and a limit of
        // zero returns empty strings without querying at all.
        const auto deadline = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < deadline) {
            // Zero means success. After a failed begin there is no query to end, so the pass goes
            // straight to the sleep.
            if (BeginQuerySources() == 0) {
                // Starting at 0 means that a count call which fails without writing its result
                // leads to no iterations.
                int count = 0;
                GetSourceCount(&count);
                for (int index = 0; index < count; ++index) {
                    int nameLength = 0;
                    int urlLength = 0;
                    // A source whose lengths or text cannot be read is skipped, and the rest of
                    // the list is still searched.
                    if (GetSourcesStringLengths(&nameLength, &urlLength, index) != 0) {
                        continue;
                    }
                    // The buffers have exactly the reported sizes and are read as C strings below,
                    // so the lengths must include the terminating zero.
                    std::vector<char> found(static_cast<size_t>(nameLength));
                    std::vector<char> url(static_cast<size_t>(urlLength));
                    if (GetSourceAtIndex(found.data(), url.data(), index) != 0) {
                        continue;
                    }
                    const std::string text(found.data());
                    if (text.size() >= suffix.size() &&
                        text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0) {
                        // Every successful begin is paired with one end, on this early return as
                        // well as after the loop. The result stays valid because the text lives in
                        // local buffers.
                        EndQuerySources();
                        return {text, std::string(url.data())};
                    }
                }
                EndQuerySources();
            }
            // The pause gives discovery time to progress and keeps the wait from spinning.
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return {};
    }

    // Calls bind(pointer, "Name") for every export above; `bind` looks the name up (through a
    // LoadedLibrary, or dlsym in a program without the test framework).
    template <typename Bind>
    void bindEach(Bind&& bind) {
// The macro produces the pointer and its name from one token: KORVEL_EXPORT(SetTally) becomes
// bind(SetTally, "SetTally"). A member must therefore be spelled exactly like its export. The
// pointer is passed as an lvalue so that the binder can assign it through a reference.
#define KORVEL_EXPORT(name) bind(name, #name)
        // What the binder returns is ignored, so a missing export does not stop the ones after it
        // from being bound. A pointer added to the struct needs its own line in this list, or it
        // stays null.
        KORVEL_EXPORT(GetLibraryInfo);
        KORVEL_EXPORT(GetLibraryInfoText);
        KORVEL_EXPORT(InitializeNDI);
        KORVEL_EXPORT(ShutdownNDI);
        KORVEL_EXPORT(StartFindingSources);
        KORVEL_EXPORT(StopFindingSources);
        KORVEL_EXPORT(HaveSourcesChanged);
        KORVEL_EXPORT(BeginQuerySources);
        KORVEL_EXPORT(EndQuerySources);
        KORVEL_EXPORT(GetSourceCount);
        KORVEL_EXPORT(GetSourcesStringLengths);
        KORVEL_EXPORT(GetSourceAtIndex);
        KORVEL_EXPORT(GetOrCreateReceiver);
        KORVEL_EXPORT(GetReceiver);
        KORVEL_EXPORT(StartReceiving);
        KORVEL_EXPORT(StopReceiving);
        KORVEL_EXPORT(DestroyReceiver);
        KORVEL_EXPORT(DestroyReceivers);
        KORVEL_EXPORT(SetTally);
        KORVEL_EXPORT(SetColorFormat);
        KORVEL_EXPORT(SetBandwidth);
        KORVEL_EXPORT(ChangeSettings);
        KORVEL_EXPORT(SetReceiverVolume);
        KORVEL_EXPORT(ReceiveMetadata);
        KORVEL_EXPORT(GetReceiverData);
        KORVEL_EXPORT(CreateSender);
        KORVEL_EXPORT(CreateSenderWithSettings);
        KORVEL_EXPORT(GetOrCreateSender);
        KORVEL_EXPORT(SenderExists);
        KORVEL_EXPORT(SetMetadata);
        KORVEL_EXPORT(DestroySender);
        KORVEL_EXPORT(GetSender);
        KORVEL_EXPORT(EnableSending);
        KORVEL_EXPORT(SendData);
        KORVEL_EXPORT(SendFrame);
        KORVEL_EXPORT(SyncSender);
        KORVEL_EXPORT(GetTextureUpdateCallback);
        KORVEL_EXPORT(EnableStopwatch);
#undef KORVEL_EXPORT
    }
};

}  // namespace korvel::test
