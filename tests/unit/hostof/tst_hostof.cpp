#include "session/HostOf.h"

#include <QTest>

using namespace ostrel;
using namespace Qt::StringLiterals;

class TestHostOf : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void hostOf_data()
    {
        QTest::addColumn<QString>("uri");
        QTest::addColumn<QString>("host"); // null: no host

        // A null QString marks rows that expect no host; hostOf() maps it to nullopt.
        const QString none;
        // Plain sites.
        QTest::newRow("bare host") << u"Example.COM"_s << u"example.com"_s;
        QTest::newRow("scheme, port, user, path, query, fragment")
            << u"https://ana:pw@Mail.Example.ORG:8443/in/box?x=1&y=/2#top"_s
            << u"mail.example.org"_s;
        QTest::newRow("bare host with port and path")
            << u"example.com:8080/login"_s << u"example.com"_s;
        QTest::newRow("other scheme") << u"ftp://files.example.net"_s << u"files.example.net"_s;
        QTest::newRow("scheme in capitals") << u"HTTPS://EXAMPLE.com"_s << u"example.com"_s;
        QTest::newRow("empty port") << u"https://example.com:/"_s << u"example.com"_s;
        // The encoded slash stays inside the userinfo, so the host is what follows the @.
        QTest::newRow("userinfo with escape")
            << u"https://bank.com%2F@evil.com/"_s << u"evil.com"_s;
        // The root dot is not stripped.
        QTest::newRow("trailing dot kept") << u"example.com."_s << u"example.com."_s;
        QTest::newRow("underscore") << u"my_host.example"_s << u"my_host.example"_s;

        // One leading "www." goes.
        QTest::newRow("www") << u"https://www.example.com/"_s << u"example.com"_s;
        QTest::newRow("WWW in capitals") << u"WWW.Example.com"_s << u"example.com"_s;
        QTest::newRow("www once only") << u"www.www.example.com"_s << u"www.example.com"_s;
        QTest::newRow("www inside stays") << u"a.www.example.com"_s << u"a.www.example.com"_s;
        QTest::newRow("www alone") << u"www."_s << none;
        QTest::newRow("www without dot stays") << u"www"_s << u"www"_s;

        // App links have no site, unless written otherwise than the exact lower-case prefix.
        QTest::newRow("android app") << u"androidapp://com.example.app"_s << none;
        QTest::newRow("ios app") << u"iosapp://com.example.app"_s << none;
        QTest::newRow("android app in capitals")
            << u"ANDROIDAPP://com.Example.app"_s << u"com.example.app"_s;

        // No host.
        QTest::newRow("empty") << QString() << none;
        QTest::newRow("scheme only") << u"https://"_s << none;
        QTest::newRow("empty host") << u"https:///path"_s << none;
        QTest::newRow("file address") << u"file:///etc/passwd"_s << none;
        QTest::newRow("only a port") << u":443"_s << none;

        // Numeric hosts stay as written.
        QTest::newRow("www.844") << u"www.844"_s << u"844"_s;
        QTest::newRow("1.2") << u"1.2"_s << u"1.2"_s;
        QTest::newRow("dotted quad") << u"http://192.168.1.10:8080/"_s << u"192.168.1.10"_s;
        QTest::newRow("hex and octal parts") << u"0x7f.1"_s << u"0x7f.1"_s;
        QTest::newRow("one number") << u"https://2130706433/"_s << u"2130706433"_s;
        // The literal is lower-cased and keeps its brackets, but loses the port.
        QTest::newRow("IPv6 literal") << u"https://[2001:DB8::1]:8443/x"_s << u"[2001:db8::1]"_s;
        QTest::newRow("IPv6 unclosed") << u"https://[2001:db8::1/"_s << none;
        // Only IPv6 text is accepted between brackets; dotted IPv4, a zone suffix and text after
        // the closing bracket all give no host.
        QTest::newRow("IPv4 in brackets") << u"https://[1.2.3.4]/"_s << none;
        QTest::newRow("IPv6 with zone") << u"https://[fe80::1%eth0]/"_s << none;
        QTest::newRow("after literal") << u"https://[::1]x/"_s << none;

        // Internationalised hosts: one ASCII form, whatever form the address used.
        QTest::newRow("IDN") << u"Bücher.de"_s << u"xn--bcher-kva.de"_s;
        QTest::newRow("IDN in capitals with www")
            << u"https://www.BÜCHER.de/"_s << u"xn--bcher-kva.de"_s;
        QTest::newRow("IDN in ASCII form")
            << u"https://XN--BCHER-KVA.de"_s << u"xn--bcher-kva.de"_s;
        QTest::newRow("IDN percent-encoded")
            << u"https://b%C3%BCcher.de"_s << u"xn--bcher-kva.de"_s;
        // Full-width letters fold to their ASCII forms.
        QTest::newRow("full-width letters") << u"ｅｘａｍｐｌｅ.com"_s << u"example.com"_s;
        // A percent-escape of a plain letter is decoded into the host.
        QTest::newRow("ASCII percent-encoded") << u"https://exa%6Dple.com"_s << u"example.com"_s;
        QTest::newRow("IDN path") << u"https://example.com/über"_s << u"example.com"_s;

        // Nothing can move the host or hide one host behind another.
        QTest::newRow("backslash before @") << u"https://bank.com\\@evil.com"_s << none;
        QTest::newRow("backslash as separator") << u"https://evil.com\\.bank.com/"_s << none;
        QTest::newRow("backslash without scheme") << u"bank.com\\@evil.com"_s << none;
        QTest::newRow("backslash in path") << u"https://example.com/a\\b"_s << none;
        QTest::newRow("two @") << u"https://a@b@evil.com"_s << none;
        QTest::newRow("encoded slash in host") << u"https://bank.com%2F.evil.com"_s << none;
        QTest::newRow("encoded @ in host") << u"https://bank.com%40evil.com"_s << none;
        // %25 decodes to a percent sign, and such a host is refused rather than decoded a second
        // time.
        QTest::newRow("encoded percent") << u"https://a%2541.com"_s << none;
        QTest::newRow("encoded NUL") << u"https://example.com%00.evil.com"_s << none;
        QTest::newRow("bad escape") << u"https://exa%6.com"_s << none;
        // %FF alone is not valid UTF-8 once decoded.
        QTest::newRow("invalid UTF-8 escape") << u"https://%FF.com"_s << none;
        QTest::newRow("full-width solidus") << u"bank.com／evil.com"_s << none;
        QTest::newRow("ideographic space") << u"a\u3000b.com"_s << none;
        QTest::newRow("port not a number") << u"https://example.com:80ab/"_s << none;
        QTest::newRow("two ports") << u"https://example.com:80:81/"_s << none;
        QTest::newRow("unpaired surrogate") << (u"https://a"_s + QChar(0xD800) + u".com"_s) << none;
        QTest::newRow("C1 control") << (u"https://a"_s + QChar(0x85) + u".com"_s) << none;

        // No name in the DNS is longer than 253 characters (without its root dot).
        const QString label(63, u'a');
        const QString longest = label + u'.' + label + u'.' + label + u'.' + QString(61, u'b');
        QTest::newRow("longest name") << longest << longest;
        QTest::newRow("longest name, fully qualified")
            << (u"https://"_s + longest + u"./"_s) << (longest + u'.');
        QTest::newRow("longest name, percent-encoded")
            << (u"https://"_s + QString::fromLatin1(longest.toLatin1().toPercentEncoding("", "ab")))
            << longest;
        // 254 characters, one past the limit.
        QTest::newRow("one past the longest") << (u'c' + longest) << none;
        QTest::newRow("longest after www") << (u"www.c"_s + longest) << none;
        // 135 characters as written, but each bücher. becomes the 14-character xn--bcher-kva., so
        // 19 × 14 + 2 = 268 > 253.
        QTest::newRow("long in its ASCII form only")
            << (u"bücher."_s.repeated(19) + u"de"_s) << none;
        // One label of 1 << 20 = 1048576 characters.
        QTest::newRow("a MiB host") << (u"https://"_s + QString(1 << 20, u'a') + u"/"_s) << none;

        // No white space is removed.
        QTest::newRow("leading space") << u" example.com"_s << none;
        QTest::newRow("trailing space") << u"example.com "_s << none;
        QTest::newRow("space in host") << u"https://exa mple.com"_s << none;
        QTest::newRow("tab in path") << u"https://example.com/a\tb"_s << none;
        QTest::newRow("newline") << u"https://example.com\n"_s << none;
        QTest::newRow("space in query") << u"https://example.com/?q=a b"_s << none;
    }

    void hostOf()
    {
        QFETCH(QString, uri);
        QFETCH(QString, host);
        const std::optional<QString> expected =
            host.isNull() ? std::nullopt : std::optional<QString>(host);
        // Comparing optionals also checks that a host is absent exactly when expected.
        QCOMPARE(ostrel::hostOf(uri), expected);
    }

    // A host is its own host again, so a queued host survives being normalised by the app.
    void aHostGivesItselfBack_data()
    {
        QTest::addColumn<QString>("uri");
        QTest::newRow("plain") << u"https://Example.com/x"_s;
        QTest::newRow("IDN") << u"https://Bücher.de"_s;
        QTest::newRow("IPv6") << u"https://[::1]:8443"_s;
        QTest::newRow("number") << u"http://www.844"_s;
    }

    void aHostGivesItselfBack()
    {
        QFETCH(QString, uri);
        const std::optional<QString> host = ostrel::hostOf(uri);
        QVERIFY(host);
        QCOMPARE(ostrel::hostOf(*host), host);
        // With a scheme in front, the result must also come back unchanged.
        QCOMPARE(ostrel::hostOf(u"https://"_s + *host), host);
    }
};

QTEST_GUILESS_MAIN(TestHostOf)
#include "tst_hostof.moc"
