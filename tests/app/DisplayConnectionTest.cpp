// A display that takes the connection and never answers, and one that refuses it: tallisk
// gives up with a message naming the display instead of waiting.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <cstdio>
#include <cstdlib>
#include <netinet/in.h>
#include <string>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include "app/DisplayConnection.h"

using namespace tallisk;

namespace {

// A TCP display whose server listens and lets the kernel accept, but never says a word.
struct SilentDisplay {
    int socket = -1;
    int number = -1;

    SilentDisplay()
    {
        for (int n = 60; n < 100 && number < 0; ++n) {
            socket = ::socket(AF_INET, SOCK_STREAM, 0);
            sockaddr_in address{};
            address.sin_family = AF_INET;
            address.sin_port = htons(uint16_t(6000 + n));
            address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            if (::bind(socket, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 && ::listen(socket, 8) == 0)
                number = n;
            else
                ::close(socket);
        }
    }
    ~SilentDisplay()
    {
        if (number >= 0)
            ::close(socket);
    }
    std::string name() const { return "127.0.0.1:" + std::to_string(number); }
};

TEST(DisplayConnection, GivesUpOnADisplayThatDoesNotAnswer)
{
    SilentDisplay silent;
    ASSERT_GE(silent.number, 0) << "no free display port from 6060 to 6099";
    ::setenv("DISPLAY", silent.name().c_str(), 1);
    std::string error;
    EXPECT_EQ(openDisplayWithin(2, error), nullptr);
    EXPECT_EQ(error, "the X display \"" + silent.name() + "\" did not answer within 2 seconds");

    // The program itself, with its own deadline.
    FILE* run = popen(("DISPLAY=" + silent.name() + " " TALLISK " 2>&1").c_str(), "r");
    ASSERT_NE(run, nullptr);
    std::string said;
    char chunk[256];
    while (size_t n = fread(chunk, 1, sizeof chunk, run))
        said.append(chunk, n);
    const int status = pclose(run);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << status;
    EXPECT_EQ(said, "tallisk: the X display \"" + silent.name() + "\" did not answer within " +
                        std::to_string(DISPLAY_ANSWER_SECONDS) + " seconds\n");
}

TEST(DisplayConnection, NamesADisplayThatRefuses)
{
    int port = -1;
    {
        SilentDisplay closed;  // a port known to be free once it is closed again
        port = closed.number;
    }
    ASSERT_GE(port, 0);
    const std::string name = "127.0.0.1:" + std::to_string(port);
    ::setenv("DISPLAY", name.c_str(), 1);
    std::string error;
    EXPECT_EQ(openDisplayWithin(5, error), nullptr);
    EXPECT_EQ(error, "cannot open the X display \"" + name + "\"");
}

} // namespace
