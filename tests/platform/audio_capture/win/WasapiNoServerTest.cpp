/*
 * Covers the backend's answers when it has nothing to work with: no playback device, a null output
 * pointer, or a thread on which COM was not initialised. Each test builds its own backend, and the
 * presence or absence of a ComApartment is what separates the two enumerator results.
 */
#include "platform/audio_capture/win/WasapiLoopbackBackend.h"

#include <gtest/gtest.h>

#include <memory>

#include "tests/platform/audio_capture/win/ComApartment.h"
#include "tests/support/win/WinePlatform.h"

namespace korvel::audio_capture {
namespace {

TEST(LoopbackBackend, TheFactoryMakesThePlatformsBackend) {
    EXPECT_TRUE(std::dynamic_pointer_cast<WasapiLoopbackBackend>(LoopbackBackend::createDefault()));
}

// With no sound server Wine has no playback endpoint: the capture's "no playback
// device" path, with the code the capture reports.
TEST(WasapiWithoutServer, HasNoDefaultPlaybackEndpoint) {
    ASSERT_TRUE(korvel::test::runningUnderWine()) << "a sound server is Wine's device";
    ASSERT_FALSE(korvel::test::hasSoundServer());
    // Declared before the backend and the COM objects so that it outlives them.
    ComApartment apartment;
    ASSERT_EQ(apartment.result(), S_OK);
    WasapiLoopbackBackend backend;
    std::shared_ptr<IDeviceEnumerator> enumerator;
    ASSERT_EQ(backend.createDeviceEnumerator(&enumerator), S_OK);
    std::shared_ptr<IAudioEndpoint> endpoint;
    EXPECT_EQ(enumerator->getDefaultAudioEndpoint(eRender, eConsole, &endpoint), E_NOTFOUND);
    EXPECT_FALSE(endpoint);
    EXPECT_EQ(enumerator->getDefaultAudioEndpoint(eRender, eConsole, nullptr), E_POINTER);
}

// Deliberately has no ComApartment. It relies on the apartment of any earlier test on this thread
// having been closed by its destructor.
TEST(WasapiWithoutServer, EnumeratorNeedsComOnTheThread) {
    WasapiLoopbackBackend backend;
    std::shared_ptr<IDeviceEnumerator> enumerator;
    EXPECT_EQ(backend.createDeviceEnumerator(&enumerator), CO_E_NOTINITIALIZED);
    EXPECT_FALSE(enumerator);
}

}  // namespace
}  // namespace korvel::audio_capture
