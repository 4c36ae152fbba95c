#include "http/http_client.h"
#include "support/scripted_server.h"

#include <arpa/inet.h>
#include <chrono>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace
{

std::string body_of(const std::optional<StrBuf>& b)
{
    return b ? std::string(strbuf_view(*b)) : "(none)";
}

TEST(HttpClient, RequestCarriesPortHostAndPath)
{
    set_user_agent("Test Agent");
    ScriptedServer server("HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nhello");
    EXPECT_EQ(body_of(http_get(server.url("/").c_str())), "hello");
    const std::string host = "127.0.0.1:" + std::to_string(server.port);
    EXPECT_EQ(server.request, "GET / HTTP/1.1\r\nAccept: */*\r\nHost: " + host +
                                  "\r\nConnection: Keep-Alive\r\nUser-Agent: Test Agent\r\n\r\n");
}

TEST(HttpClient, UserInformationIsDropped)
{
    ScriptedServer server("HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok");
    const std::string url = "http://user:secret@127.0.0.1:" + std::to_string(server.port) + "/a/b";
    EXPECT_EQ(body_of(http_get(url.c_str())), "ok");
    EXPECT_EQ(server.request.rfind("GET /a/b HTTP/1.1\r\n", 0), 0u);
    EXPECT_EQ(server.request.find("secret"), std::string::npos);
    const std::optional<HttpTarget> t = http_parse_url("ftp://me@files.example:2121/x");
    ASSERT_TRUE(t);
    EXPECT_EQ(t->host, "files.example");
    EXPECT_EQ(t->port, 2121);
    EXPECT_EQ(http_parse_url("http://h")->port, 80);
    EXPECT_EQ(http_parse_url("http://h")->path, "");
}

TEST(HttpClient, BodiesByTheirFraming)
{
    {
        ScriptedServer server("HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 200 OK\r\nContent-Length: "
                              "4\r\n\r\nreal");
        EXPECT_EQ(body_of(http_get(server.url().c_str())), "real") << "interim answers skipped";
    }
    {
        ScriptedServer server("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nabc\r\n"
                              "2\r\nde\r\n0\r\n\r\n");
        EXPECT_EQ(body_of(http_get(server.url().c_str())), "abcde");
    }
    {
        ScriptedServer server("HTTP/1.1 200 OK\r\nConnection: close\r\n\r\nuntil close");
        EXPECT_EQ(body_of(http_get(server.url().c_str())), "until close");
    }
    {
        ScriptedServer server("HTTP/1.1 200 OK\r\nServer: x\r\n\r\nunframed");
        EXPECT_EQ(body_of(http_get(server.url().c_str())), "(none)")
            << "no length, no chunks, no close: no body";
    }
    {
        // A server of HTTP/1.0 closes after the body; it names no length.
        ScriptedServer server("HTTP/1.0 200 OK\r\nServer: x\r\n\r\n<list/>");
        EXPECT_EQ(body_of(http_get(server.url().c_str())), "<list/>");
    }
}

TEST(HttpClient, OtherSchemesAndSilentServers)
{
    EXPECT_EQ(http_connect("https://127.0.0.1/"), -1);
    EXPECT_FALSE(http_get("https://127.0.0.1/"));
    EXPECT_FALSE(http_get("gopher://x/"));
    // Accepts and never answers: the exchange fails after its time.
    ScriptedServer server("", true);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(http_get(server.url().c_str(), 300));
    const auto took = std::chrono::steady_clock::now() - start;
    EXPECT_GE(took, std::chrono::milliseconds(250));
    EXPECT_LT(took, std::chrono::seconds(5));
}

} // namespace
