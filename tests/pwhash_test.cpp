// The password hashes against the C library's crypt (libxcrypt: the
// host's in the native builds, the cross one in the armhf build), on
// generated keys and salts of every kind.
#include "harness/harness.h"

#include "common/accounts.h"

#include <crypt.h>
#include <random>
#include <string>

namespace {

std::string library_crypt(const std::string &key, const std::string &setting)
{
    struct crypt_data data = {};
    const char *r = crypt_rn(key.c_str(), setting.c_str(), &data, sizeof data);
    return r ? r : "(none)";
}

std::string own_crypt(const std::string &key, const std::string &setting)
{
    char out[128];
    return pw_crypt(key.c_str(), setting.c_str(), out) ? out : "(none)";
}

const char alphabet[] = "./0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";

std::string random_text(std::mt19937 &g, size_t n, bool any_byte)
{
    std::string s;
    while (s.size() < n) {
        char c = any_byte ? char(1 + g() % 255) : alphabet[g() % 64];
        s += c;
    }
    return s;
}

void expect_same(const std::string &key, const std::string &setting)
{
    EXPECT_EQ(own_crypt(key, setting), library_crypt(key, setting)) << "key '" << key << "' setting " << setting;
}

} // namespace

// Generated keys (empty, short, long, any byte) and salts of each kind.
TEST(pwhash, generated_cases_match_the_library)
{
    std::mt19937 g(18);
    const char *prefixes[] = {"", "$1$", "$5$", "$6$"};
    const size_t salt_max[] = {2, 8, 16, 16};
    for (int round = 0; round < 12; round++)
        for (int k = 0; k < 4; k++) {
            size_t klen = round == 0 ? 0 : g() % (round < 6 ? 20 : 140);
            std::string key = random_text(g, klen, round % 2);
            size_t slen = k == 0 ? 2 : 1 + g() % salt_max[k];
            std::string setting = prefixes[k] + random_text(g, slen, false);
            if (k >= 2 && round % 3 == 1)
                setting = std::string(prefixes[k]) + "rounds=" + std::to_string(1000 + g() % 2000) + "$" +
                          random_text(g, slen, false);
            if (round % 4 == 3 && k > 0)
                setting += "$" + random_text(g, 10, false); // a whole old hash as the setting
            expect_same(key, setting);
        }
}

// yescrypt at the costs crypt_gensalt gives (low ones, to keep the test
// short, and Debian's default once), and the other parameter forms.
TEST(pwhash, yescrypt_matches_the_library)
{
    std::mt19937 g(9);
    for (unsigned long cost : {1ul, 2ul, 3ul, 5ul}) {
        char salt[CRYPT_GENSALT_OUTPUT_SIZE];
        std::string rnd = random_text(g, 16, true);
        ASSERT_TRUE(crypt_gensalt_rn("$y$", cost, rnd.data(), int(rnd.size()), salt, sizeof salt));
        expect_same(random_text(g, 1 + g() % 30, cost & 1), salt);
    }
    char salt[CRYPT_GENSALT_OUTPUT_SIZE];
    ASSERT_TRUE(crypt_gensalt_rn("$y$", 0, nullptr, 0, salt, sizeof salt));
    EXPECT_EQ(std::string(salt, 7), "$y$j9T$");
    expect_same("correct horse", salt);
    // Classic scrypt and WORM flavors, p = 2, t = 1, short and odd salts.
    for (const char *setting : {"$y$.5.$abcd", "$y$/6/$Xyz0123", "$y$j7T..$salt", "$y$j7T/.$salt", "$y$j7T0..$salt",
                                "$y$j7T/0$salt", "$y$/5/0..$salt", "$y$j7T$a.", "$y$jC5$", "$y$j9T$$", "$y$j7T$a",
                                "$y$j5/0./$ab", "$y$.5/.$salt"})
        expect_same("pw", setting);
}

// Settings of no known kind, or malformed, give none, never a hash that a
// typed password could match.
TEST(pwhash, malformed_settings_give_none)
{
    for (const char *setting : {"", "!", "*", "!$6$abc$def", "$", "$6", "$x$abc", "a", "a!", "$5$rounds=0$abc",
                                "$5$rounds=999$abc", "$6$rounds=01000$ab", "$6$rounds=1000abc", "$y$", "$y$j",
                                "$y$j9$abc", "$y$$abc", "$y$j9T$a!", "$y$!9T$abcd"}) {
        char out[128];
        EXPECT_FALSE(pw_crypt("pw", setting, out)) << setting;
    }
}

TEST(pwhash, new_salts_are_random_and_of_the_asked_kind)
{
    struct {
        const char *kind, *prefix;
        size_t length;
    } kinds[] = {{"des", "", 2}, {"MD5", "$1$", 11}, {"sha256", "$5$", 19}, {"SHA512", "$6$", 19}};
    for (auto &k : kinds) {
        char a[64], b[64];
        ASSERT_TRUE(make_salt(a, k.kind));
        ASSERT_TRUE(make_salt(b, k.kind));
        EXPECT_EQ(std::string(a).substr(0, strlen(k.prefix)), k.prefix);
        EXPECT_EQ(strlen(a), k.length);
        EXPECT_NE(std::string(a), std::string(b));
        expect_same("secret", a);
    }
    char c[64];
    EXPECT_FALSE(make_salt(c, "blowfish"));
}
