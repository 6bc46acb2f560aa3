// The signed-in account record: who is signed in, the generation that tells
// requests of an earlier account apart, the listeners told of each change, and
// the old token wiped from the record when it is replaced.
#include "net/web/account_state.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

int g_changes;
void count_change() { g_changes++; }

class AccountState : public ::testing::Test {
protected:
    void SetUp() override
    {
        account_reset();
        account_listen(count_change);
        g_changes = 0;
    }
    void TearDown() override { account_reset(); }
};

// The record's bytes from the token on, as a reader would find them in memory.
bool token_bytes_zero()
{
    const char *t = account_token();
    for (int i = 0; i <= ACCOUNT_TOKEN_MAX; i++)
        if (t[i] != 0) return false;
    return true;
}

TEST_F(AccountState, SignInSignOutAndGenerations)
{
    EXPECT_FALSE(account_signed_in());
    EXPECT_STREQ(account_token(), "");
    uint32_t g0 = account_generation();

    account_sign_in("Ann", 7, "qgtok_ann");
    EXPECT_TRUE(account_signed_in());
    EXPECT_STREQ(account_name(), "Ann");
    EXPECT_EQ(account_user_id(), 7);
    EXPECT_STREQ(account_token(), "qgtok_ann");
    uint32_t g1 = account_generation();
    EXPECT_NE(g1, g0);
    EXPECT_FALSE(account_current(g0)) << "a request made before the sign-in is not this account's";
    EXPECT_EQ(g_changes, 1);

    account_sign_in("", 0, "qgtok_ann");   // the same token again: the same account
    EXPECT_STREQ(account_name(), "Ann");
    EXPECT_EQ(account_user_id(), 7);
    EXPECT_TRUE(account_current(g1));
    EXPECT_EQ(g_changes, 1);

    account_replace_token("qgtok_ann2");   // rotated by the service: still Ann
    EXPECT_STREQ(account_token(), "qgtok_ann2");
    EXPECT_TRUE(account_current(g1));
    EXPECT_EQ(g_changes, 1);

    account_sign_in("Bo", 8, "qgtok_bo");   // another account without a log-out
    EXPECT_STREQ(account_name(), "Bo");
    EXPECT_EQ(account_user_id(), 8);
    EXPECT_FALSE(account_current(g1));
    EXPECT_EQ(g_changes, 2);

    account_sign_out();
    EXPECT_FALSE(account_signed_in());
    EXPECT_STREQ(account_name(), "");
    EXPECT_EQ(account_user_id(), 0);
    EXPECT_TRUE(token_bytes_zero()) << "the old token is wiped, not just cut";
    EXPECT_EQ(g_changes, 3);
    account_sign_out();   // a guest after a log-out changes nothing
    EXPECT_EQ(g_changes, 3);
    account_sign_in("Ann", 7, "");   // no token is nobody
    EXPECT_FALSE(account_signed_in());
    EXPECT_EQ(g_changes, 3);
}

TEST_F(AccountState, ReplacementsWipeTheLongerTokenAndLearnOnlyForAnAccount)
{
    std::string long_token(ACCOUNT_TOKEN_MAX + 40, 'k');
    account_sign_in(std::string(60, 'n').c_str(), 3, long_token.c_str());
    EXPECT_EQ(std::strlen(account_token()), (size_t)ACCOUNT_TOKEN_MAX);
    EXPECT_EQ(std::strlen(account_name()), (size_t)ACCOUNT_NAME_MAX);
    account_sign_in("Cy", 4, "qgtok_c");
    const char *t = account_token();
    for (int i = (int)std::strlen("qgtok_c"); i <= ACCOUNT_TOKEN_MAX; i++) ASSERT_EQ(t[i], 0) << i;
    account_replace_token("x");
    for (int i = 1; i <= ACCOUNT_TOKEN_MAX; i++) ASSERT_EQ(t[i], 0) << i;
    account_replace_token("");
    EXPECT_STREQ(account_token(), "x") << "an empty replacement is no replacement";

    account_learn("Cyrus", 40);
    EXPECT_STREQ(account_name(), "Cyrus");
    EXPECT_EQ(account_user_id(), 40);
    account_learn(nullptr, 0);
    EXPECT_EQ(account_user_id(), 40);
    account_sign_out();
    account_learn("Guest1234", 99);   // a guest's ticket teaches nothing
    EXPECT_STREQ(account_name(), "");
    EXPECT_EQ(account_user_id(), 0);
    account_replace_token("qgtok_x");
    EXPECT_FALSE(account_signed_in()) << "a rotation never signs anybody in";
}

TEST_F(AccountState, ListenersOnceEachUpToTheLimit)
{
    account_listen(count_change);   // again: still once
    account_sign_in("Ann", 7, "a");
    EXPECT_EQ(g_changes, 1);
    account_listen(nullptr);
    account_sign_out();
    EXPECT_EQ(g_changes, 2);
}

} // namespace
