#include "delivery/delivery_fixture.h"
#include "delivery/ftp_client.h"
#include "delivery/loopback_servers.h"

#include <chrono>
#include <thread>

namespace
{

TEST(FtpClient, LoginFromTheUrl)
{
    EXPECT_EQ(ftp_user("ftp://host/a.mp3"), "anonymous");
    EXPECT_EQ(ftp_password("ftp://host/a.mp3"), kFtpAnonymousPassword);
    EXPECT_EQ(ftp_user(nullptr), "anonymous");
    EXPECT_EQ(ftp_user("ftp://me@host:2121/a.mp3"), "me");
    EXPECT_EQ(ftp_password("ftp://me@host:2121/a.mp3"), kFtpAnonymousPassword);
    EXPECT_EQ(ftp_user("ftp://me:se:cret@host:2121/a.mp3"), "me");
    EXPECT_EQ(ftp_password("ftp://me:se:cret@host:2121/a.mp3"), "se:cret");
    EXPECT_EQ(ftp_user("ftp://a%40b.c:p%3Aw%25@host/x"), "a@b.c");
    EXPECT_EQ(ftp_password("ftp://a%40b.c:p%3Aw%25@host/x"), "p:w%");
    EXPECT_EQ(ftp_user("ftp://host/dir/a@b.mp3"), "anonymous") << "an '@' in the path is no login";
}

// The reply code ftp_command reads when the server sends parts, one send
// each, then closes.
int reply_of(const std::vector<std::string>& parts, std::string* reply = nullptr,
             size_t size = kFtpReplySize)
{
    int fds[2];
    socketpair(AF_UNIX, SOCK_STREAM, 0, fds);
    std::thread server([&] {
        for (const std::string& p : parts) {
            send_text(fds[1], p);
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        shutdown(fds[1], SHUT_WR);
    });
    std::vector<char> buffer(size);
    const int code = ftp_command(fds[0], nullptr, buffer.data(), buffer.size());
    server.join();
    if (reply) {
        *reply = buffer.data();
    }
    close(fds[0]);
    close(fds[1]);
    return code;
}

TEST(FtpClient, RepliesEndAtTheirFinalLine)
{
    std::string reply;
    EXPECT_EQ(reply_of({"220-Welcome\r\n220-to the server\r\n220 ok\r\n"}, &reply), 220);
    EXPECT_EQ(reply, "220-Welcome\r\n220-to the server\r\n220 ok\r\n");
    EXPECT_EQ(reply_of({"22", "0-Wel", "come\r\n220", "-\r\n2", "20 o", "k\r\n"}), 220);
    EXPECT_EQ(reply_of({"220-\r\n", "220 \r\n"}), 220);
    EXPECT_EQ(reply_of({"230-first\r\n  230 indented is text\r\n230 done\r\n"}, &reply), 230);
    EXPECT_EQ(reply_of({"213 123456\r\n"}), 213);
    EXPECT_EQ(reply_of({"227 Entering Passive Mode (127,0,0,1,4,1)\n"}), 227);
    EXPECT_EQ(reply_of({}), 0) << "a server that closes";
    EXPECT_EQ(reply_of({"220-never ends\r\n220-"}), 0);
    EXPECT_EQ(reply_of({"2a0 no code\r\n"}), 0);
    EXPECT_EQ(reply_of({"000 zero\r\n004 four\r\n", "220 ok\r\n"}), 220)
        << "codes run from 1xx to 5xx";
    EXPECT_EQ(reply_of({"220-" + std::string(3000, 'x') + "\r\n", "220 ok\r\n"}), 220)
        << "a continuation longer than the buffer";
    EXPECT_EQ(
        reply_of({std::string(40, 'y') + "\r\n220-" + std::string(30, 'z'), "\r\n220 end\r\n"},
                 &reply, 64),
        220);
    EXPECT_EQ(reply.rfind("220 end\r\n"), reply.size() - 9);

    size_t line_start = 0;
    const std::string text = "150-a\r\n150 b\r\n";
    EXPECT_EQ(ftp_reply_scan(text.data(), 5, line_start), 0);
    EXPECT_EQ(ftp_reply_scan(text.data(), text.size(), line_start), 150);
    EXPECT_EQ(line_start, 7u);
}

TEST(FtpClient, CommandsGoOutWholeAndRepliesStayApart)
{
    int fds[2];
    socketpair(AF_UNIX, SOCK_STREAM, 0, fds);
    send_text(fds[1], "331 Password please.\r\n");
    char buffer[kFtpReplySize];
    EXPECT_EQ(ftp_command(fds[0], "USER me\r\n", buffer, sizeof buffer), 331);
    char sent[64] = {};
    EXPECT_EQ(recv(fds[1], sent, sizeof sent - 1, MSG_DONTWAIT), 9);
    EXPECT_STREQ(sent, "USER me\r\n");
    // Two replies in one segment: the second is there for the next read.
    send_text(fds[1], "150 Opening.\r\n226 Transfer complete.\r\n");
    EXPECT_EQ(ftp_command(fds[0], nullptr, buffer, sizeof buffer), 150);
    EXPECT_STREQ(buffer, "150 Opening.\r\n");
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(ftp_command(fds[0], nullptr, buffer, sizeof buffer), 226);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1));
    // A reply and the start of the next one, then the next one's rest.
    send_text(fds[1], "227 Entering passive mode (127,0,0,1,4,1).\r\n150-Here\r\n1");
    EXPECT_EQ(ftp_command(fds[0], nullptr, buffer, sizeof buffer), 227);
    EXPECT_STREQ(buffer, "227 Entering passive mode (127,0,0,1,4,1).\r\n");
    send_text(fds[1], "50 it comes\r\n");
    EXPECT_EQ(ftp_command(fds[0], nullptr, buffer, sizeof buffer), 150);
    EXPECT_STREQ(buffer, "150-Here\r\n150 it comes\r\n");
    EXPECT_EQ(ftp_command(fds[0], nullptr, nullptr, 0), 0);
    close(fds[0]);
    close(fds[1]);
}

class FtpFetch : public DeliveryTest
{
protected:
    Answer fetch(FakeFtp& server, const std::string& login, const std::string& path,
                 HttpMethod method = HTTP_GET)
    {
        const std::string url =
            "ftp://" + login + "127.0.0.1:" + std::to_string(server.port) + path;
        CapturedConnection cc("/ftpproxy/1");
        cc.c.method = method;
        const auto start = std::chrono::steady_clock::now();
        const Answer a = split_answer(cc.run([&] { return ftp_fetch(&cc.c, url.c_str()); }));
        result = cc.result;
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5))
            << "no reply waited for in vain";
        return a;
    }
    int result = -1;
};

TEST_F(FtpFetch, AnonymousDownloadThroughPassiveMode)
{
    std::string file(1 << 20, '\0');
    for (size_t i = 0; i < file.size(); ++i) {
        file[i] = static_cast<char>(i * 7 + i / 4096);
    }
    FakeFtp server("220-Welcome\r\n220-to a test\r\n220 ready\r\n",
                   {{"USER", "331 Password required.\r\n"},
                    {"PASS", "230 Logged in.\r\n"},
                    {"SIZE", "213 " + std::to_string(file.size()) + "\r\n"}},
                   file);
    const Answer a = fetch(server, "", "/music/a%20b.mp3");
    EXPECT_EQ(a.status, 200);
    EXPECT_TRUE(has_line(a, "Content-Length: 1048576"));
    EXPECT_TRUE(has_line(a, "Content-Type: audio/mpeg"));
    // The whole file: the answer ends only after the data thread is done.
    EXPECT_TRUE(a.body == file) << a.body.size() << " bytes";
    EXPECT_EQ(result, HTTP_CLOSE);
    EXPECT_EQ(server.received(),
              (std::vector<std::string>{
                  "USER anonymous", std::string("PASS ") + kFtpAnonymousPassword, "TYPE I",
                  "SIZE /music/a b.mp3", "PASV", "RETR /music/a b.mp3", "QUIT"}));
}

TEST_F(FtpFetch, LoginWithoutPasswordAndNoSize)
{
    FakeFtp server("220 ready\r\n", {{"USER", "230 Welcome.\r\n"}, {"SIZE", "502 No.\r\n"}},
                   "ID3 some bytes");
    const Answer a = fetch(server, "me:secret@", "/a.mp3");
    EXPECT_EQ(a.status, 200);
    EXPECT_EQ(a.head.find("Content-Length"), std::string::npos);
    EXPECT_EQ(a.body, "ID3 some bytes");
    const std::vector<std::string> got = server.received();
    ASSERT_FALSE(got.empty());
    EXPECT_EQ(got[0], "USER me");
    EXPECT_EQ(std::count(got.begin(), got.end(), "PASS secret"), 0);
}

TEST_F(FtpFetch, FailuresBeforeAndAfterTheHead)
{
    {
        FakeFtp server(
            "220 ready\r\n",
            {{"USER", "230 In.\r\n"}, {"SIZE", "213 10\r\n"}, {"RETR", "550 No such file.\r\n"}},
            "");
        const Answer a = fetch(server, "", "/gone.mp3");
        EXPECT_EQ(a.status, 200);
        EXPECT_EQ(a.body, "") << "the connection closes: no second head";
        EXPECT_EQ(result, HTTP_CLOSE);
    }
    {
        FakeFtp server("220 ready\r\n", {{"USER", "530 Not logged in.\r\n"}}, "");
        EXPECT_EQ(fetch(server, "", "/a.mp3").status, 404);
    }
    {
        FakeFtp server("421 Too many users.\r\n", {}, "");
        EXPECT_EQ(fetch(server, "", "/a.mp3").status, 404);
    }
    {
        FakeFtp server("220 ready\r\n", {{"USER", "230 In.\r\n"}, {"SIZE", "213 77\r\n"}}, "");
        const Answer a = fetch(server, "", "/a.mp3", HTTP_HEAD);
        EXPECT_EQ(a.status, 200);
        EXPECT_TRUE(has_line(a, "Content-Length: 77"));
        EXPECT_EQ(server.received().back(), "QUIT");
    }
}

} // namespace
