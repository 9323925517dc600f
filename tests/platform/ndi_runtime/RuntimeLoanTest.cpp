// Frames passed by reference: a receiver that asks for the format an asynchronous frame was
// sent in reads the sender's own memory; it converts only when the formats differ, and a
// synchronous frame, whose memory the caller may change at once, is copied.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "platform/ndi_runtime/inprocess/RuntimeSender.h"
#include "tests/platform/ndi_runtime/RuntimeFixture.h"

namespace {

class RuntimeLoan : public RuntimeTest {
protected:
    // A frame taken out and not freed yet.
    struct Held {
        NDIlib_frame_type_e type = NDIlib_frame_type_none;
        NDIlib_video_frame_v2_t frame;
    };
    static Held take(NDIlib_recv_instance_t receiver) {
        Held held;
        held.type = NDIlib_recv_capture_v3(receiver, &held.frame, nullptr, nullptr, 1000);
        return held;
    }
    static void expectCleanCounters(NDIlib_recv_instance_t receiver) {
        const auto counters = rt::receiverInfo(receiver).counters;
        EXPECT_EQ(0, counters.outstanding());
        EXPECT_EQ(0, counters.badFrees);
    }
};

TEST_F(RuntimeLoan, AReceiverOfTheSentFormatReadsTheSendersMemoryOthersGetConversions) {
    ScopedSender sender("loans");
    // BGRX_BGRA delivers BGRA as sent; UYVY_BGRA turns BGRX into UYVY.
    ScopedReceiver asSent(sender.source(), NDIlib_recv_color_format_BGRX_BGRA);
    ScopedReceiver converted(sender.source(), NDIlib_recv_color_format_UYVY_BGRA);
    struct Delivery {
        NDIlib_FourCC_video_type_e fourCC;
        bool lent;
    };
    struct Case {
        const char* what;
        NDIlib_FourCC_video_type_e sent;
        bool async;
        Delivery toAsSent;
        Delivery toConverted;
    };
    constexpr auto BGRA = NDIlib_FourCC_video_type_BGRA;
    constexpr auto BGRX = NDIlib_FourCC_video_type_BGRX;
    constexpr auto UYVY = NDIlib_FourCC_video_type_UYVY;
    const Case cases[] = {
        {"asynchronous BGRA", BGRA, true, {BGRA, true}, {BGRA, true}},
        {"asynchronous BGRX", BGRX, true, {BGRX, true}, {UYVY, false}},
        {"synchronous BGRA", BGRA, false, {BGRA, false}, {BGRA, false}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TestFrame frame(64, 8, c.sent, 0x42);
        if (c.async) {
            NDIlib_send_send_video_async_v2(sender.get(), &frame.frame);
        } else {
            NDIlib_send_send_video_v2(sender.get(), &frame.frame);
        }
        for (const auto& receiver :
             {std::make_pair(&asSent, c.toAsSent), std::make_pair(&converted, c.toConverted)}) {
            Held held = take(receiver.first->get());
            ASSERT_EQ(NDIlib_frame_type_video, held.type);
            EXPECT_EQ(receiver.second.fourCC, held.frame.FourCC);
            EXPECT_EQ(receiver.second.lent, held.frame.p_data == frame.pixels.data());
            if (held.frame.FourCC == c.sent) {
                EXPECT_EQ(0x42, held.frame.p_data[64 * 8 * 4 - 1]);
            }
            NDIlib_recv_free_video_v2(receiver.first->get(), &held.frame);
        }
        NDIlib_send_send_video_async_v2(sender.get(), nullptr);
    }
    expectCleanCounters(asSent.get());
    expectCleanCounters(converted.get());
    EXPECT_EQ(0, rt::senderInfo(sender.get()).loansOverdue);
}

// The caller may change its memory once the next send or flush returned: a frame still
// waiting in a receiver's queue then was copied, one already taken out was freed first.
TEST_F(RuntimeLoan, TheNextSendCopiesForQueuedReceiversAndWaitsForReaders) {
    ScopedSender sender("loan end");
    ScopedReceiver queued(sender.source());
    ScopedReceiver reading(sender.source());
    TestFrame frame(32, 4, NDIlib_FourCC_video_type_BGRA, 0x10);
    NDIlib_send_send_video_async_v2(sender.get(), &frame.frame);

    Held read = take(reading.get());
    ASSERT_EQ(NDIlib_frame_type_video, read.type);
    EXPECT_EQ(frame.pixels.data(), read.frame.p_data);
    std::atomic<bool> freed{false};
    std::thread reader([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
        EXPECT_EQ(0x10, read.frame.p_data[0]);
        freed = true;
        NDIlib_recv_free_video_v2(reading.get(), &read.frame);
    });
    NDIlib_send_send_video_async_v2(sender.get(), nullptr);
    EXPECT_TRUE(freed) << "the flush returned while a receiver still read the caller's memory";
    reader.join();

    // The caller's memory is its own again; the queued receiver has its copy.
    std::fill(frame.pixels.begin(), frame.pixels.end(), 0x77);
    const auto copy = captureVideo(queued.get(), 0);
    ASSERT_EQ(NDIlib_frame_type_video, copy.type);
    EXPECT_EQ(std::vector<uint8_t>(32 * 4 * 4, 0x10), copy.bytes);
    expectCleanCounters(queued.get());
    expectCleanCounters(reading.get());
    EXPECT_EQ(0, rt::senderInfo(sender.get()).loansOverdue);
}

// A receiver that never frees a lent frame holds the sender up once, for a bounded time; it
// can still free the frame later, and the frames after it are lent again.
TEST_F(RuntimeLoan, AReaderThatKeepsTheFrameHoldsTheSenderUpOnlyForTheLimit) {
    ScopedSender sender("kept");
    ScopedReceiver keeper(sender.source());
    TestFrame first(16, 2, NDIlib_FourCC_video_type_BGRA, 0x01);
    TestFrame second(16, 2, NDIlib_FourCC_video_type_BGRA, 0x02);
    NDIlib_send_send_video_async_v2(sender.get(), &first.frame);
    Held kept = take(keeper.get());
    ASSERT_EQ(first.pixels.data(), kept.frame.p_data);
    const auto start = std::chrono::steady_clock::now();
    NDIlib_send_send_video_async_v2(sender.get(), &second.frame);
    EXPECT_GE(std::chrono::steady_clock::now() - start, ndi_runtime::RuntimeSender::MaxLoanWait);
    EXPECT_EQ(1, rt::senderInfo(sender.get()).loansOverdue);

    Held next = take(keeper.get());
    ASSERT_EQ(NDIlib_frame_type_video, next.type);
    EXPECT_EQ(second.pixels.data(), next.frame.p_data);
    NDIlib_recv_free_video_v2(keeper.get(), &kept.frame);
    NDIlib_recv_free_video_v2(keeper.get(), &next.frame);
    NDIlib_send_send_video_async_v2(sender.get(), nullptr);
    EXPECT_EQ(1, rt::senderInfo(sender.get()).loansOverdue);
    expectCleanCounters(keeper.get());
}

// Destroying the sender ends the loan as a send would; a receiver destroyed while it reads a
// lent frame holds nothing up.
TEST_F(RuntimeLoan, DestroyingTheSenderEndsTheLoanAndADestroyedReaderHoldsNothing) {
    TestFrame frame(16, 2, NDIlib_FourCC_video_type_BGRA, 0x33);
    ScopedSender sender("destroyed");
    ScopedReceiver gone(sender.source());
    ScopedReceiver queued(sender.source());
    NDIlib_send_send_video_async_v2(sender.get(), &frame.frame);
    Held read = take(gone.get());
    ASSERT_EQ(frame.pixels.data(), read.frame.p_data);
    gone.reset();
    sender.reset();
    const auto records = rt::senders();
    ASSERT_FALSE(records.empty());
    const rt::SenderInfo& record = records.back();
    EXPECT_EQ("destroyed", record.name);
    EXPECT_FALSE(record.alive);
    EXPECT_EQ(0, record.loansOverdue) << "the destroy waited for a reader that was gone";
    std::fill(frame.pixels.begin(), frame.pixels.end(), 0);
    const auto copy = captureVideo(queued.get(), 0);
    ASSERT_EQ(NDIlib_frame_type_video, copy.type);
    EXPECT_EQ(std::vector<uint8_t>(16 * 2 * 4, 0x33), copy.bytes);
    expectCleanCounters(queued.get());
}

}  // namespace
