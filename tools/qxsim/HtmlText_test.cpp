/*
 * Checks that HtmlEscape replaces the five characters special to HTML and leaves device paths
 * unchanged.
 */
#include "HtmlText.h"

#include <gtest/gtest.h>

namespace {

TEST(HtmlEscapeTest, NothingReadsAsMarkup) {
    EXPECT_EQ(qxsim::HtmlEscape("a<b>&\"c\"'d'"), "a&lt;b&gt;&amp;&quot;c&quot;&#39;d&#39;");
    EXPECT_EQ(qxsim::HtmlEscape("\\Nand\\DIC\\EIWA.DIC"), "\\Nand\\DIC\\EIWA.DIC");
}

} // namespace
