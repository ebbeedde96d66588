/*
 * Checks the two address helpers: baseUrlText joins a server name and a port, and requestUrl
 * resolves a path against the resulting base. The cases expect a blank or whitespace-only port to
 * leave the name unchanged, and a real port to add ":port/". A path replaces whatever path the
 * base already had. A base that is not a complete http or https URL yields no URL.
 */
#include <gtest/gtest.h>

#include "net/ServerAddress.h"

namespace tolvarin::core {
namespace {

TEST(ServerAddress, BaseUrlAddsThePortOnlyWhenItIsNotBlank) {
    struct Case {
        QString servername, port, base;
    };
    // The last case shows that a server name with its own path is passed through untouched when no
    // port is given.
    for (const Case& c : {Case{"https://api.example.org", "", "https://api.example.org"},
                          Case{"https://api.example.org", "  ", "https://api.example.org"},
                          Case{"http://127.0.0.1", "8086", "http://127.0.0.1:8086/"},
                          Case{"https://example.org/api/v1", "", "https://example.org/api/v1"}}) {
        EXPECT_EQ(baseUrlText(c.servername, c.port), c.base) << c.servername.toStdString();
    }
}

TEST(ServerAddress, PathsLandAtTheRootOfTheAddress) {
    struct Case {
        QString base, path, url;
    };
    for (const Case& c :
         {Case{"http://127.0.0.1:8086/", "/user", "http://127.0.0.1:8086/user"},
          Case{"https://example.org/api/v1", "/user", "https://example.org/user"},
          Case{"https://example.org", "/shares/12", "https://example.org/shares/12"}}) {
        auto url = requestUrl(c.base, c.path);
        // ASSERT rather than EXPECT, since the next line dereferences url and must not run when it
        // is empty.
        ASSERT_TRUE(url) << c.base.toStdString();
        EXPECT_EQ(url->toString(), c.url);
    }
}

TEST(ServerAddress, AnAddressThatIsNoHttpUrlBuildsNoRequest) {
    for (const QString& base :
         {QString(""), QString("not a url"), QString("ftp://example.org"), QString("http://")}) {
        EXPECT_FALSE(requestUrl(base, "/user")) << base.toStdString();
    }
}

}  // namespace
}  // namespace tolvarin::core
