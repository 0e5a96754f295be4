/*
 * Captures BGR24 video frames from a V4L2 device, or from a generated test picture when an
 * environment variable is set, and hands each accepted frame to the caller's callback on a thread
 * of its own. Starting fills a Capture, picks the source and launches the thread that matches it;
 * the Capture is then owned through one global pointer. Both threads watch an eventfd beside their
 * work, and stopping writes to it, joins the thread and only then frees the buffers and
 * descriptors. Start and stop take no lock, so they belong on one thread.
 */
#include "Platform/VideoCapture/VideoCapture.h"

#include <fcntl.h>
#include <libv4l2.h>
#include <linux/videodev2.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace Platform {

namespace {

constexpr unsigned VIDEO_CAPTURE_NODES = 64;    // /dev/video0 ... /dev/video63
constexpr unsigned VIDEO_CAPTURE_BUFFERS = 4;
constexpr int VIDEO_CAPTURE_FAKE_PERIOD_MS = 10;

struct Buffer {
    void* start;
    size_t length;
};

struct Capture {
    VideoCaptureProc proc = nullptr;
    void* user = nullptr;
    int fd = -1;    // the device; -1 for the fake source
    int stop = -1;  // eventfd that ends the thread
    uint32_t width = 0, height = 0, stride = 0;
    // The position in this vector is the driver's buffer index, as SetUpDevice appends the buffers
    // in index order; DeviceThread looks frames up by it.
    std::vector<Buffer> buffers;
    std::thread thread;
};

Capture* s_capture;  // the running capture; started and stopped from one thread

// Repeats a call that a signal interrupted; any other error, EAGAIN included, goes back to the
// caller.
int Ioctl(int fd, unsigned long request, void* arg) {
    int result;
    do {
        result = v4l2_ioctl(fd, request, arg);
    } while (result < 0 && errno == EINTR);
    return result;
}

// The first node that can capture and stream, open; -1 when there is none.
int OpenFirstDevice() {
    for (unsigned i = 0; i < VIDEO_CAPTURE_NODES; ++i) {
        const std::string path = "/dev/video" + std::to_string(i);
        // Non-blocking, so that taking a frame out when none is ready fails at once and
        // DeviceThread returns to its poll, where it also sees the stop signal.
        const int fd = v4l2_open(path.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0)
            continue;
        v4l2_capability cap = {};
        if (Ioctl(fd, VIDIOC_QUERYCAP, &cap) == 0) {
            // One device can have several nodes: capabilities covers the whole device, device_caps
            // only the node opened, so the latter decides where the driver fills it in.
            const uint32_t caps = (cap.capabilities & V4L2_CAP_DEVICE_CAPS) ? cap.device_caps : cap.capabilities;
            if ((caps & V4L2_CAP_VIDEO_CAPTURE) && (caps & V4L2_CAP_STREAMING))
                return fd;
        }
        v4l2_close(fd);
    }
    return -1;
}

bool SetUpDevice(Capture* c, uint32_t width, uint32_t height) {
    v4l2_format format = {};
    format.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    format.fmt.pix.width = width;
    format.fmt.pix.height = height;
    format.fmt.pix.pixelformat = V4L2_PIX_FMT_BGR24;
    format.fmt.pix.field = V4L2_FIELD_ANY;
    // The driver may succeed and still put another format or size in the structure. Another pixel
    // format is refused; another size is accepted and reported with each frame.
    if (Ioctl(c->fd, VIDIOC_S_FMT, &format) < 0 || format.fmt.pix.pixelformat != V4L2_PIX_FMT_BGR24)
        return false;
    c->width = format.fmt.pix.width;
    c->height = format.fmt.pix.height;
    // Rows may be padded: 640 pixels need 1920 bytes, but a driver may report 2048. Zero is taken
    // as unpadded.
    c->stride = format.fmt.pix.bytesperline ? format.fmt.pix.bytesperline : c->width * 3;
    if (c->stride < c->width * 3)
        return false;
    v4l2_requestbuffers request = {};
    request.count = VIDEO_CAPTURE_BUFFERS;
    request.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    request.memory = V4L2_MEMORY_MMAP;
    if (Ioctl(c->fd, VIDIOC_REQBUFS, &request) < 0 || request.count == 0)
        return false;
    // The driver may grant another count than requested, so the loop follows the returned one.
    for (uint32_t i = 0; i < request.count; ++i) {
        v4l2_buffer buffer = {};
        buffer.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
        buffer.memory = V4L2_MEMORY_MMAP;
        buffer.index = i;
        if (Ioctl(c->fd, VIDIOC_QUERYBUF, &buffer) < 0)
            return false;
        void* start = v4l2_mmap(nullptr, buffer.length, PROT_READ | PROT_WRITE, MAP_SHARED, c->fd, buffer.m.offset);
        if (start == MAP_FAILED)
            return false;
        // Recorded before it is queued, so that Free unmaps it if queuing fails.
        c->buffers.push_back({start, buffer.length});
        if (Ioctl(c->fd, VIDIOC_QBUF, &buffer) < 0)
            return false;
    }
    v4l2_buf_type type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    return Ioctl(c->fd, VIDIOC_STREAMON, &type) == 0;
}

void DeviceThread(Capture* c) {
    pollfd fds[2] = {{c->stop, POLLIN, 0}, {c->fd, POLLIN, 0}};
    for (;;) {
        if (poll(fds, 2, -1) < 0 && errno != EINTR)
            return;
        if (fds[0].revents)
            return;
        if (!(fds[1].revents & POLLIN)) {
            if (fds[1].revents & (POLLERR | POLLHUP))
                return;  // the device went away
            continue;
        }
        // With stride 2048, width 640 and height 480, a frame needs 2048 * 479 + 1920 = 982912
        // bytes, as the last row may lack its padding.
        v4l2_buffer buffer = {};
        buffer.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
        buffer.memory = V4L2_MEMORY_MMAP;
        if (Ioctl(c->fd, VIDIOC_DQBUF, &buffer) < 0)
            continue;
        // A frame shorter than its format says is dropped.
        if (buffer.index < c->buffers.size() && buffer.bytesused >= uint64_t(c->stride) * (c->height - 1) + c->width * 3 &&
            buffer.bytesused <= c->buffers[buffer.index].length)
            c->proc(c->user, static_cast<const uint8_t*>(c->buffers[buffer.index].start), c->width, c->height, c->stride);
        // Dropped frames go back too, or the driver would run out of buffers. The driver may then
        // overwrite the memory, so the callback's pointer is good only during the call.
        Ioctl(c->fd, VIDIOC_QBUF, &buffer);
    }
}

void FakeThread(Capture* c) {
    std::vector<uint8_t> frame(size_t(c->stride) * c->height);
    for (uint32_t y = 0; y < c->height; ++y)
        for (uint32_t x = 0; x < c->width; ++x) {
            uint8_t* p = frame.data() + size_t(y) * c->stride + x * 3;
            // The values wrap at 256: column 300 gives 44.
            p[0] = uint8_t(x);
            p[1] = uint8_t(y);
            p[2] = VIDEO_CAPTURE_FAKE_RED;
        }
    pollfd stop = {c->stop, POLLIN, 0};
    // The first frame goes out before the stop signal is looked at; after that a timeout (0) means
    // another frame.
    do
        c->proc(c->user, frame.data(), c->width, c->height, c->stride);
    while (poll(&stop, 1, VIDEO_CAPTURE_FAKE_PERIOD_MS) == 0);
}

// Also cleans up after a failed start, whatever stage it reached. The thread must be joined or
// never started.
void Free(Capture* c) {
    if (c->fd >= 0) {
        v4l2_buf_type type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
        Ioctl(c->fd, VIDIOC_STREAMOFF, &type);
        for (const Buffer& b : c->buffers)
            v4l2_munmap(b.start, b.length);
        v4l2_close(c->fd);
    }
    if (c->stop >= 0)
        close(c->stop);
    delete c;
}

}  // namespace

VideoCaptureResult VideoCaptureStart(uint32_t width, uint32_t height, VideoCaptureProc proc, void* user) {
    // An earlier capture ends first, which closes its device before the search opens one.
    VideoCaptureStop();
    auto* c = new Capture;
    c->proc = proc;
    c->user = user;
    c->stop = eventfd(0, EFD_CLOEXEC);
    const bool fake = getenv("CORVANE_FAKE_WEBCAM") != nullptr;
    VideoCaptureResult result = VIDEO_CAPTURE_OK;
    if (fake) {
        c->width = width;
        c->height = height;
        c->stride = width * 3;
    } else if ((c->fd = OpenFirstDevice()) < 0) {
        result = VIDEO_CAPTURE_NO_DEVICE;
    } else if (!SetUpDevice(c, width, height)) {
        result = VIDEO_CAPTURE_FAILED;
    }
    // Without the eventfd the thread could not be told to end, so it is not started.
    if (result == VIDEO_CAPTURE_OK && c->stop >= 0) {
        try {
            c->thread = fake ? std::thread(FakeThread, c) : std::thread(DeviceThread, c);
        } catch (const std::system_error&) {
            result = VIDEO_CAPTURE_FAILED;
        }
    } else if (result == VIDEO_CAPTURE_OK) {
        result = VIDEO_CAPTURE_FAILED;
    }
    if (result != VIDEO_CAPTURE_OK) {
        Free(c);
        return result;
    }
    s_capture = c;
    return VIDEO_CAPTURE_OK;
}

void VideoCaptureStop() {
    Capture* c = s_capture;
    s_capture = nullptr;
    if (!c)
        return;
    // An eventfd takes 8-byte writes. Nothing reads it back, so it stays readable and a thread
    // busy in the callback still finds it at its next poll.
    const uint64_t one = 1;
    (void)!write(c->stop, &one, sizeof(one));
    // Waits for a callback in progress; none runs after this. The callback must therefore not stop
    // the capture itself, as a thread cannot join itself.
    c->thread.join();
    Free(c);
}

}  // namespace Platform
