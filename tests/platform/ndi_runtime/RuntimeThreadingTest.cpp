/*
 * Runs NDI senders, receivers and finders on several threads at once and checks that frames arrive
 * intact, are given back and leave nothing behind. The main thread starts workers that share
 * instances through reference captures, ends them by a frame count, a flag or by destroying the
 * instance, and joins them. The final checks come after the joins, so results that one worker
 * wrote to a plain variable can be read without a lock; values shared while workers run are
 * atomics. Besides what the calls return, the tests read the counters that the rt functions
 * report, such as frames captured but not freed.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "tests/platform/ndi_runtime/RuntimeFixture.h"
#include "tests/support/WaitUntil.h"

namespace {

// Adds nothing to its base; it gives these tests a suite name of their own.
class RuntimeThreading : public RuntimeTest {};

TEST_F(RuntimeThreading, SixtyFramesPerSecondBetweenTwoThreads) {
    constexpr int Frames = 60;
    ScopedSender sender("sixty", true);
    // The frames go out as UYVY, so asking for BGRX or BGRA makes the receiving side convert them.
    ScopedReceiver receiver(sender.source(), NDIlib_recv_color_format_BGRX_BGRA);

    std::thread sending([&sender] {
        TestFrame frame(64, 36, NDIlib_FourCC_video_type_UYVY);
        frame.frame.frame_rate_N = 60;
        frame.frame.frame_rate_D = 1;
        for (int i = 0; i < Frames; ++i) {
            // The time code carries the frame's index, which lets the receiving side prove order
            // and completeness. One frame object is enough because this send is synchronous: it is
            // done with the pixels when it returns.
            frame.frame.timecode = i;
            NDIlib_send_send_video_v2(sender.get(), &frame.frame);
        }
    });
    // Only the receiving thread touches this vector until it is joined, so it needs no lock.
    std::vector<int64_t> timecodes;
    std::thread receiving([&receiver, &timecodes] {
        while (timecodes.size() < static_cast<size_t>(Frames)) {
            NDIlib_video_frame_v2_t video;
            // A second without a video frame ends the loop, so a lost frame shows up as a short
            // list below instead of a test that hangs.
            if (NDIlib_recv_capture_v3(receiver.get(), &video, nullptr, nullptr, 1000) !=
                NDIlib_frame_type_video) {
                break;
            }
            EXPECT_EQ(NDIlib_FourCC_video_type_BGRX, video.FourCC);
            // BGRX takes four bytes a pixel, so 64 pixels give a stride of 256 with no padding.
            EXPECT_EQ(64 * 4, video.line_stride_in_bytes);
            timecodes.push_back(video.timecode);
            NDIlib_recv_free_video_v2(receiver.get(), &video);
        }
    });
    sending.join();
    receiving.join();

    // This has to stop the test on failure, since the loop below indexes the vector up to Frames.
    ASSERT_EQ(static_cast<size_t>(Frames), timecodes.size());
    for (int i = 0; i < Frames; ++i) {
        EXPECT_EQ(i, timecodes[i]);
    }
    NDIlib_recv_performance_t dropped;
    NDIlib_recv_get_performance(receiver.get(), nullptr, &dropped);
    EXPECT_EQ(0, dropped.video_frames);
    EXPECT_EQ(0, rt::receiverInfo(receiver.get()).counters.outstanding());
}

// Asynchronous frames from two buffers in turn, each refilled as soon as the send after it
// returned, read on two threads: one in place (the format sent), one converted. The readers
// hold each frame longer than the sender takes to send the next. A reader never sees a frame
// change while it holds it, and every frame is freed where it came from.
TEST_F(RuntimeThreading, LentFramesStayUnchangedWhileReadersOnOtherThreadsHoldThem) {
    // Must stay at 256 or less: the index is stored in a byte, so with 200 frames each fill value
    // from 0 to 199 belongs to one frame, and a stale or half-written frame can't pass for
    // another.
    constexpr int Frames = 200;
    ScopedSender sender("lending");
    ScopedReceiver inPlace(sender.source(), NDIlib_recv_color_format_BGRX_BGRA);
    ScopedReceiver converted(sender.source(), NDIlib_recv_color_format_RGBX_RGBA);
    std::atomic<bool> sending{true};
    TestFrame buffers[2] = {TestFrame(64, 16, NDIlib_FourCC_video_type_BGRA),
                            TestFrame(64, 16, NDIlib_FourCC_video_type_BGRA)};
    std::atomic<int> lentRead{0};
    // A frame was read in place if its data pointer is that of one of the sender's own buffers; a
    // converted or copied frame has another address. Both readers call this, hence the atomic
    // counter.
    auto countLent = [&](const uint8_t* data) {
        lentRead += data == buffers[0].pixels.data() || data == buffers[1].pixels.data() ? 1 : 0;
    };
    auto reader = [&sending, &countLent](NDIlib_recv_instance_t receiver, int& torn,
                                         std::atomic<int>& read) {
        // Goes on after the sending has stopped until one frame has been read, so a reader thread
        // that starts late still checks something.
        while (sending || read < 1) {
            NDIlib_video_frame_v2_t video;
            if (NDIlib_recv_capture_v3(receiver, &video, nullptr, nullptr, 100) !=
                NDIlib_frame_type_video) {
                continue;
            }
            // The check comes after the pause, so that a buffer refilled during the hold shows up
            // as wrong bytes.
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
            // Every byte of a frame is its number's, its time code (the alpha byte 255).
            const size_t size = static_cast<size_t>(video.line_stride_in_bytes) * video.yres;
            const auto number = static_cast<uint8_t>(video.timecode);
            for (size_t i = 0; i < size; ++i) {
                // One rule serves both formats: the three colour bytes are equal, so swapping red
                // and blue in the conversion changes nothing, and the fourth byte is 255 either
                // way.
                const uint8_t expected = (i % 4 == 3) ? 255 : number;
                torn += video.p_data[i] != expected ? 1 : 0;
            }
            // Counted only after the bytes were checked, because the main thread waits for the
            // first count before it goes on to the next frame.
            ++read;
            countLent(video.p_data);
            NDIlib_recv_free_video_v2(receiver, &video);
        }
    };
    // Each plain count belongs to one reader and is read after its join. The read counts are
    // atomic because the main thread polls the in-place one while its reader runs.
    int tornInPlace = 0, tornConverted = 0;
    std::atomic<int> readInPlace{0}, readConverted{0};
    std::thread first([&] { reader(inPlace.get(), tornInPlace, readInPlace); });
    std::thread second([&] { reader(converted.get(), tornConverted, readConverted); });
    for (int i = 0; i < Frames; ++i) {
        // Frame 2, for example, refills buffer 0, which was lent with frame 0 and given back once
        // the send of frame 1 returned.
        TestFrame& next = buffers[i % 2];
        // The send that followed this buffer's last one has returned: it is the caller's again.
        for (size_t b = 0; b < next.pixels.size(); ++b) {
            next.pixels[b] = (b % 4 == 3) ? 255 : static_cast<uint8_t>(i);
        }
        next.frame.timecode = i;
        NDIlib_send_send_video_async_v2(sender.get(), &next.frame);
        if (i == 0) {
            // The first frame stays lent until the next send: once the in-place reader has
            // read it, at least one frame was read in place, however late the readers
            // started (a loaded machine, or Wine, starts a thread in milliseconds).
            EXPECT_TRUE(korvel::test::waitUntil([&] { return readInPlace.load() > 0; }));
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    // A null frame ends the last loan. It is needed before the buffers go out of scope, which
    // happens before the sender is destroyed.
    NDIlib_send_send_video_async_v2(sender.get(), nullptr);
    sending = false;
    first.join();
    second.join();
    EXPECT_EQ(0, tornInPlace);
    EXPECT_EQ(0, tornConverted);
    // Without these counts the zeros above would also hold if no frame had been checked.
    EXPECT_GT(readInPlace.load(), 0);
    EXPECT_GT(readConverted.load(), 0);
    EXPECT_GT(lentRead.load(), 0) << "no frame was read in place";
    EXPECT_EQ(0, rt::senderInfo(sender.get()).loansOverdue);
    for (const auto* receiver : {&inPlace, &converted}) {
        const auto counters = rt::receiverInfo(receiver->get()).counters;
        EXPECT_EQ(0, counters.outstanding());
        EXPECT_EQ(0, counters.badFrees);
    }
}

// Destroying an instance ends the waits other threads are in on it, instead of leaving them
// to their (long) timeouts.
TEST_F(RuntimeThreading, DestroyEndsWaitsOnOtherThreads) {
    NDIlib_send_create_t create;
    create.p_ndi_name = "going";
    NDIlib_send_instance_t sender = NDIlib_send_create(&create);
    NDIlib_recv_instance_t receiver = NDIlib_recv_create_v3(nullptr);
    // The three results start at values the checks below reject, so they pass only if each call
    // returned and stored its own result.
    NDIlib_frame_type_e captured = NDIlib_frame_type_video;
    int connections = -1;
    bool tallyChanged = true;
    const auto start = std::chrono::steady_clock::now();
    std::thread capturing([&] {
        NDIlib_video_frame_v2_t video;
        captured = NDIlib_recv_capture_v3(receiver, &video, nullptr, nullptr, 20000);
    });
    std::thread waitingForConnection(
        [&] { connections = NDIlib_send_get_no_connections(sender, 20000); });
    std::thread waitingForTally([&] {
        NDIlib_tally_t tally;
        tallyChanged = NDIlib_send_get_tally(sender, &tally, 20000);
    });
    // Let the threads reach their waits; if one has not yet, it finds the instance gone.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    NDIlib_recv_destroy(receiver);
    NDIlib_send_destroy(sender);
    capturing.join();
    waitingForConnection.join();
    waitingForTally.join();
    EXPECT_EQ(NDIlib_frame_type_none, captured);
    EXPECT_EQ(0, connections);
    EXPECT_FALSE(tallyChanged);
    // The waits were given 20 seconds, so finishing in under 10 shows that they were cut short and
    // did not run out.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
}

// Every kind of call from many threads at once; the sanitizers judge the outcome, the
// counters show that no frame was lost track of.
TEST_F(RuntimeThreading, ConcurrentUseFromManyThreads) {
    std::atomic<bool> stop{false};
    NDIlib_send_create_t create;
    create.p_ndi_name = "shared";
    create.clock_video = false;
    NDIlib_send_instance_t shared = NDIlib_send_create(&create);
    // Kept in a string declared outside the threads, because the receiver threads point into it
    // until they are joined.
    const std::string sharedName = NDIlib_send_get_source_name(shared)->p_ndi_name;
    std::vector<std::thread> threads;

    // A video sender alternating sync, async and flush, and an audio and metadata sender.
    threads.emplace_back([&] {
        TestFrame a(32, 16, NDIlib_FourCC_video_type_UYVY);
        TestFrame b(32, 16, NDIlib_FourCC_video_type_BGRA);
        for (int i = 0; !stop; ++i) {
            // Even turns lend b and odd turns lend a. On turn 3, a is lent, the null send takes it
            // back, and only then is it sent again synchronously.
            NDIlib_send_send_video_async_v2(shared, &(i % 2 ? a : b).frame);
            if (i % 3 == 0) {
                NDIlib_send_send_video_async_v2(shared, nullptr);
                NDIlib_send_send_video_v2(shared, &a.frame);
            }
        }
        // Both frames live on this thread's stack, so the last loan must end before the thread
        // returns.
        NDIlib_send_send_video_async_v2(shared, nullptr);
    });
    threads.emplace_back([&] {
        std::vector<int16_t> samples(2 * 64, 1000);
        NDIlib_audio_frame_interleaved_16s_t audio;
        audio.no_samples = 64;
        audio.p_data = samples.data();
        for (int i = 0; !stop; ++i) {
            NDIlib_util_send_send_audio_interleaved_16s(shared, &audio);
            NDIlib_metadata_frame_t metadata;
            metadata.p_data = const_cast<char*>("<tick/>");
            NDIlib_send_send_metadata(shared, &metadata);
            // Clearing first keeps the list at one entry however long the loop runs, while
            // receivers keep connecting.
            if (i % 50 == 0) {
                NDIlib_send_clear_connection_metadata(shared);
                NDIlib_send_add_connection_metadata(shared, &metadata);
            }
            NDIlib_tally_t tally;
            NDIlib_send_get_tally(shared, &tally, 0);
            NDIlib_metadata_frame_t up;
            // Takes up what the receivers send upstream. The zero timeout keeps this thread from
            // stalling when there is nothing.
            if (NDIlib_send_capture(shared, &up, 0) == NDIlib_frame_type_metadata) {
                NDIlib_send_free_metadata(shared, &up);
            }
        }
    });
    // Receivers made, connected, drained and destroyed over and over.
    for (int t = 0; t < 4; ++t) {
        // The index is captured by value, since the loop variable changes and is gone while the
        // threads still run.
        threads.emplace_back([&, t] {
            NDIlib_source_t source;
            source.p_ndi_name = sharedName.c_str();
            while (!stop) {
                NDIlib_recv_create_v3_t settings;
                settings.source_to_connect_to = source;
                // The four threads use values 0 to 3, so each asks for a different colour format.
                settings.color_format = static_cast<NDIlib_recv_color_format_e>(t % 4);
                NDIlib_recv_instance_t receiver = NDIlib_recv_create_v3(&settings);
                NDIlib_tally_t tally;
                tally.on_program = t % 2 == 0;
                NDIlib_recv_set_tally(receiver, &tally);
                NDIlib_metadata_frame_t up;
                up.p_data = const_cast<char*>("<up/>");
                NDIlib_recv_send_metadata(receiver, &up);
                for (int i = 0; i < 20 && !stop; ++i) {
                    NDIlib_video_frame_v2_t video;
                    NDIlib_audio_frame_v2_t audio;
                    NDIlib_metadata_frame_t metadata;
                    // Each captured frame goes back through the free call for its type, on the
                    // receiver it came from; the other results carry nothing to free. This is what
                    // keeps the outstanding count at zero when the receiver is destroyed.
                    switch (NDIlib_recv_capture_v2(receiver, &video, &audio, &metadata, 2)) {
                        case NDIlib_frame_type_video:
                            NDIlib_recv_free_video_v2(receiver, &video);
                            break;
                        case NDIlib_frame_type_audio:
                            NDIlib_recv_free_audio_v2(receiver, &audio);
                            break;
                        case NDIlib_frame_type_metadata:
                            NDIlib_recv_free_metadata(receiver, &metadata);
                            break;
                        default:
                            break;
                    }
                    // Drops the connection and makes it again halfway through, while the sender is
                    // busy.
                    if (i == 10) {
                        NDIlib_recv_connect(receiver, nullptr);
                        NDIlib_recv_connect(receiver, &source);
                    }
                    NDIlib_recv_get_no_connections(receiver);
                    NDIlib_recv_queue_t queue;
                    NDIlib_recv_get_queue(receiver, &queue);
                }
                NDIlib_recv_destroy(receiver);
            }
        });
    }
    // Senders coming and going, and a finder watching.
    threads.emplace_back([&] {
        for (int i = 0; !stop; ++i) {
            // Three names come round in turn, and each sender is destroyed at the end of its
            // iteration, so the finder sees sources appear and vanish.
            ScopedSender transient(("transient " + std::to_string(i % 3)).c_str());
            NDIlib_send_get_no_connections(transient.get(), 1);
        }
    });
    threads.emplace_back([&] {
        NDIlib_find_instance_t finder = NDIlib_find_create_v2(nullptr);
        while (!stop) {
            if (NDIlib_find_wait_for_sources(finder, 5)) {
                uint32_t count = 0;
                // The list belongs to the finder and holds until the next such call on it; no
                // other thread uses this finder, so it can be walked here.
                const NDIlib_source_t* sources = NDIlib_find_get_current_sources(finder, &count);
                for (uint32_t i = 0; i < count; ++i) {
                    EXPECT_NE(nullptr, sources[i].p_ndi_name);
                }
            }
        }
        NDIlib_find_destroy(finder);
    });
    // The results are dropped on purpose: the point is to read the records while other threads
    // change them.
    threads.emplace_back([&] {
        while (!stop) {
            rt::receivers();
            rt::senders();
            rt::journal("NDIlib_recv_destroy");
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    });

    std::this_thread::sleep_for(std::chrono::milliseconds(400));
    // The order matters: the workers use the shared sender until they are joined, so it is
    // destroyed after that, and the live counts are read last.
    stop = true;
    for (auto& thread : threads) {
        thread.join();
    }
    NDIlib_send_destroy(shared);

    const auto all = rt::receivers();
    // Records outlast their receivers. More than four means that at least one of the four threads
    // got past its first receiver.
    EXPECT_GT(all.size(), 4u);
    for (const auto& info : all) {
        EXPECT_FALSE(info.alive);
        EXPECT_EQ(0, info.outstandingAtDestroy) << "receiver " << info.id;
        EXPECT_EQ(0, info.counters.badFrees) << "receiver " << info.id;
    }
    EXPECT_EQ(0, rt::strayFrees());
    const auto state = rt::libraryState();
    EXPECT_EQ(0, state.liveReceivers);
    EXPECT_EQ(0, state.liveSenders);
    EXPECT_EQ(0, state.liveFinders);
}

}  // namespace
