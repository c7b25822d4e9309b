// The wake-up event on Linux (an eventfd) and on Windows (a kernel event).
#include "audio/WakeEvent.h"

namespace tallisk {

#if defined(_WIN32)
}  // namespace tallisk
#include <windows.h>
namespace tallisk {

bool WakeEvent::create()
{
    close();
    handle_ = CreateEventA(nullptr, FALSE, FALSE, nullptr);
    return handle_ != nullptr;
}

void WakeEvent::close()
{
    if (handle_ != nullptr)
        CloseHandle(handle_);
    handle_ = nullptr;
}

bool WakeEvent::isOpen() const { return handle_ != nullptr; }

void WakeEvent::signal()
{
    if (handle_ != nullptr)
        SetEvent(handle_);
}

void WakeEvent::wait(uint32_t milliseconds)
{
    if (handle_ != nullptr)
        WaitForSingleObject(handle_, milliseconds);
    else
        Sleep(milliseconds);
}

#else
}  // namespace tallisk
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>
namespace tallisk {

bool WakeEvent::create()
{
    close();
    fd_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    return fd_ >= 0;
}

void WakeEvent::close()
{
    if (fd_ >= 0)
        ::close(fd_);
    fd_ = -1;
}

bool WakeEvent::isOpen() const { return fd_ >= 0; }

void WakeEvent::signal()
{
    if (fd_ < 0)
        return;
    const uint64_t one = 1;
    [[maybe_unused]] ssize_t n = ::write(fd_, &one, sizeof one);
}

void WakeEvent::wait(uint32_t milliseconds)
{
    pollfd event{fd_, POLLIN, 0};
    if (poll(&event, 1, int(milliseconds)) > 0) {
        uint64_t count;
        [[maybe_unused]] ssize_t n = ::read(fd_, &count, sizeof count);
    }
}
#endif

}  // namespace tallisk
