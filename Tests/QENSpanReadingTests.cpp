#include <gtest/gtest.h>

#include <optional>

#include "Annotation+QENAdditions.h"
#include "BinaryAnnotation+QENAdditions.h"
#include "QENFoundation/QENMonotonicTime.h"
#include "QENFoundation/QENNetworkEndianHexString.h"
#include "QENImageDownloadPerformanceMetric.h"
#include "QENParentPerformanceMetric.h"
#include "QENSpanEncoding.h"
#include "QENSpanReading.h"
#include "QENSpanScrubber.h"
#include "QENTracePropagationHeaders.h"
#include "QENZipkinThriftEncoder.h"
#include "Support/QENCapturedAssertions.h"

namespace {

using Vocabulary = QENThrift::BinaryAnnotationQENAdditions;
using QENThrift::Annotation;
using QENThrift::AnnotationType;
using QENThrift::BinaryAnnotation;
constexpr std::int64_t kSaturated = INT64_MAX;
constexpr std::int64_t kLatest = INT64_MAX / 1000;  // microseconds whose nanoseconds still fit

QENSpanReading readingOf(const QENThrift::Span& span, QENSpanReadingOptions options = {}) {
  QENSpanReading reading(options);
  reading.read(span);
  return reading;
}

std::vector<std::string> keysOf(const QENSpanReading& reading) {
  std::vector<std::string> keys;
  for (const auto* tag : reading.tags())
    keys.push_back(tag->key());
  return keys;
}

TEST(SpanReading, OnlyASpanWithARequestURLIsAClientOfThatURLsHost) {
  struct Row {
    std::shared_ptr<const BinaryAnnotation> annotation;
    const char* remote;
  };
  const Row table[] = {
      {Vocabulary::annotationWithKeyString("endpoint_id", "https://CDN.Example.com:8443/a?q"),
       "cdn.example.com"},
      {Vocabulary::annotationWithKeyString("endpoint_id", "http://[::1]/feed"), "::1"},
      {Vocabulary::annotationWithKeyString("Url", "https://cdn/image.jpg"), ""},
      {Vocabulary::annotationWithKeyString("endpoint_id", "https:///no-host"), ""},
      {Vocabulary::annotationWithKeyString("endpoint_id", "not a url"), ""},
      {std::make_shared<const BinaryAnnotation>(
           "endpoint_id", BinaryAnnotation::Bytes{std::byte{'h'}}, AnnotationType::BYTES, nullptr),
       ""},
      {nullptr, ""},
  };
  for (const Row& row : table) {
    QENThrift::Span span;
    span.setBinary_annotations({row.annotation});
    const auto reading = readingOf(span);
    EXPECT_EQ(reading.remoteServiceName(), row.remote);
    EXPECT_EQ(reading.kind(), *row.remote ? QENSpanKind::kClient : QENSpanKind::kUnspecified);
  }
}

TEST(SpanReading, AValueOutsideTheYears1970To2262IsNoTime) {
  struct Row {
    std::optional<std::int64_t> timestamp, duration;  // as set on the span
    std::optional<std::int64_t> readTimestamp, readDuration;
  };
  const Row table[] = {
      {1'700'000'000'000'000, 250, 1'700'000'000'000'000, 250},
      {kSaturated, 5, std::nullopt, std::nullopt},
      {0, 5, std::nullopt, std::nullopt},
      {kLatest, 0, kLatest, std::nullopt},
      {kLatest - 10, 10, kLatest - 10, 10},
      {kLatest - 10, 11, kLatest - 10, std::nullopt},
      {1, kSaturated, 1, std::nullopt},
      {1, -3, 1, std::nullopt},
  };
  for (const Row& row : table) {
    QENThrift::Span span;
    if (row.timestamp)
      span.setTimestamp(*row.timestamp);
    if (row.duration)
      span.setDuration(*row.duration);
    const auto reading = readingOf(span);
    EXPECT_EQ(reading.timestamp(), row.readTimestamp) << row.timestamp.value_or(-99);
    EXPECT_EQ(reading.duration(), row.readDuration) << row.timestamp.value_or(-99);
  }
}

TEST(SpanReading, EventsLeaveOutClientMarkersAndTagsKeepTheLastWellFormedValueOfEachKey) {
  QENThrift::Span span;
  span.setParent_id(0);
  span.setAnnotations({std::make_shared<const Annotation>(kSaturated, "cs", nullptr),
                       std::make_shared<const Annotation>(7, "cr", nullptr), nullptr,
                       std::make_shared<const Annotation>(5, "first_byte", nullptr),
                       std::make_shared<const Annotation>(kSaturated, "late", nullptr),
                       std::make_shared<const Annotation>(9, "decoded", nullptr)});
  const auto shortInteger = std::make_shared<const BinaryAnnotation>(
      "size", BinaryAnnotation::Bytes{std::byte{1}}, AnnotationType::I64, nullptr);
  span.setBinary_annotations({Vocabulary::annotationWithKeyInt64("size", 10),
                              Vocabulary::annotationWithKeyString("lc", "ios"), shortInteger,
                              Vocabulary::annotationWithKeyBoolean("hit", false),
                              Vocabulary::annotationWithKeyBoolean("hit", true), nullptr});
  const auto reading = readingOf(span);
  std::vector<std::string> events;
  for (const auto* event : reading.events())
    events.push_back(event->value());
  EXPECT_EQ(events, (std::vector<std::string>{"first_byte", "decoded"}));
  EXPECT_EQ(keysOf(reading), (std::vector<std::string>{"size", "lc", "hit"}))
      << "a malformed later value does not hide a good one";
  std::string scratch;
  EXPECT_EQ(QENSpanReading::tagText(*reading.tags()[2], scratch), "true");
  EXPECT_EQ(reading.parentId(), std::nullopt) << "a parent id of zero is no parent";

  // Past the tags compared pair by pair; two keys that differ only in ill-formed bytes are one.
  auto many = span.binary_annotations();
  for (const char* key : {"bad\xFF", "bad\xFE"})
    many.push_back(std::make_shared<const BinaryAnnotation>(
        key, BinaryAnnotation::Bytes{std::byte{1}}, AnnotationType::BOOL, nullptr));
  for (int index = 0; index < 40; ++index)
    many.push_back(Vocabulary::annotationWithKeyInt64(
        std::string("n").append(std::to_string(index % 20)), index));
  many.push_back(Vocabulary::annotationWithKeyInt64("size", 99));  // the first tag's key again
  span.setBinary_annotations(many);
  const auto large = readingOf(span);
  EXPECT_EQ(keysOf(large).front(), "lc");
  EXPECT_EQ(large.tags().size(), 3u + 1u + 20u);
  EXPECT_EQ(QENSpanReading::tagText(*large.tags()[1], scratch), "true");
  EXPECT_EQ(large.tags()[2]->key(), "bad\xFE");
  EXPECT_EQ(QENSpanReading::tagText(*large.tags()[22], scratch), "39") << "the last of a key";
  EXPECT_EQ(QENSpanReading::tagText(*large.tags().back(), scratch), "99");
}

TEST(SpanScrubber, URLsLoseUserInformationFragmentAndQueryValuesButTheKeptKeysValues) {
  const QENSpanScrubber scrubber({.keptQueryKeys = {"size", "debug"}});
  const struct {
    const char* text;
    std::optional<std::string> scrubbed;
  } table[] = {
      {"https://user:secret@cdn.example.com/a.jpg?token=abc&size=2#access_token=xyz",
       "https://cdn.example.com/a.jpg?token=redacted&size=2"},
      {"HTTP://a@b@[::1]:8080/p@q", "HTTP://[::1]:8080/p@q"},  // the last "@" ends the user
      {"https://h/p?debug&flag&a=&Size=3&&b=x=y",
       "https://h/p?debug&redacted&a=&Size=redacted&&b=redacted"},
      {"https://u@h/p q?x=1 2", "https://h/p q?x=redacted"},  // no strict parser takes it
      {"https://h/p#a?b=c", "https://h/p"},
      {"ZA0+.-://u@h/", "ZA0+.-://h/"},  // the scheme's characters at their edges
      {"https://h/path", std::nullopt},
      {"mailto:someone@example.com", std::nullopt},
      {"not a url?token=abc", std::nullopt},
  };
  for (const auto& row : table) {
    EXPECT_EQ(scrubber.scrubbedURL(row.text), row.scrubbed) << row.text;
  }
  EXPECT_EQ(QENSpanScrubber::loggableURL("https://k:pw@c.example/v2/spans?key=s#x"),
            "https://c.example/v2/spans")
      << "as the library's own log lines show a collector";
}

// The scrubbed tags are what every format writes, the as-made Thrift form included.
TEST(SpanScrubber, TheHostsFilterDropsOrRewritesTagsAfterTheURLsAreScrubbed) {
  QENSpanReadingOptions options;
  std::vector<std::string> seen;
  options.scrubbing.tagFilter = [&](std::string_view key, std::string& value) {
    seen.push_back(std::string(key) + "=" + value);
    if (key == "count")
      value = "many";
    if (key == "span.name")
      value = "renamed_" + value;
    return key != "user_id";
  };
  const auto span = std::make_shared<QENThrift::Span>();
  span->setName("resource_/a?t=1#f");
  span->setBinary_annotations(
      {Vocabulary::annotationWithKeyString("endpoint_id", "https://u:pw@API.example.com/a?t=1;s="),
       Vocabulary::annotationWithKeyString("user_id", "42"),
       Vocabulary::annotationWithKeyInt64("count", 7), Vocabulary::annotationWithKeyInt64("n", 8)});
  const auto reading = readingOf(*span, options);
  EXPECT_EQ(seen, (std::vector<std::string>{"span.name=resource_/a?t=redacted",
                                            "endpoint_id=https://API.example.com/a?t=redacted;s=",
                                            "user_id=42", "count=7", "n=8"}));
  EXPECT_EQ(reading.name(), "renamed_resource_/a?t=redacted");
  EXPECT_EQ(keysOf(reading), (std::vector<std::string>{"endpoint_id", "count", "n"}));
  EXPECT_EQ(reading.remoteServiceName(), "api.example.com");
  EXPECT_EQ(reading.tags()[1]->annotation_type(), AnnotationType::STRING);
  EXPECT_EQ(reading.tags()[2]->annotation_type(), AnnotationType::I64) << "left as it was";
  const auto asMade = QENZipkinThriftEncoder::encodeSpans({&span, 1}, {}, options);
  const std::string bytes(asMade.begin(), asMade.end());
  EXPECT_TRUE(bytes.find("pw@") == bytes.npos && bytes.find("user_id") == bytes.npos &&
              bytes.find("many") != bytes.npos && bytes.find("renamed_") != bytes.npos);
}

TEST(SpanReading, TagsPastTheCapsAreLeftOutOrCutAtACharacterAndCounted) {
  QENSpanReadingOptions options;
  options.maximumTagsPerSpan = 3;
  options.maximumTagValueBytes = 0;  // read as the floor, 16
  std::string accents = "x";
  for (int count = 0; count < 11; ++count)
    accents += "\xC3\xA9";
  QENThrift::Span span;
  span.setName(accents);  // a name is cut as a value is
  span.setBinary_annotations(
      {Vocabulary::annotationWithKeyString("text", accents),
       std::make_shared<const BinaryAnnotation>("blob", BinaryAnnotation::Bytes(20, std::byte{7}),
                                                AnnotationType::BYTES, nullptr),
       Vocabulary::annotationWithKeyInt64("n", 1), Vocabulary::annotationWithKeyInt64("late", 2),
       Vocabulary::annotationWithKeyString("later", accents),  // left out, so not cut
       Vocabulary::annotationWithKeyString("lc", "feed")});    // the library's own: it stays
  const auto reading = readingOf(span, options);
  EXPECT_EQ(keysOf(reading), (std::vector<std::string>{"text", "blob", "lc", "qen.dropped_tags",
                                                       "qen.truncated_values"}))
      << "the host's take what room the library's leave";
  EXPECT_EQ(reading.name(), accents.substr(0, 15));
  std::string scratch;
  EXPECT_EQ(QENSpanReading::tagText(*reading.tags()[0], scratch), accents.substr(0, 15));
  EXPECT_EQ(reading.tags()[1]->value()->size(), 16u);
  EXPECT_EQ(QENSpanReading::tagText(*reading.tags()[3], scratch), "3");
  EXPECT_EQ(QENSpanReading::tagText(*reading.tags()[4], scratch), "3") << "the name too";
  options.maximumTagsPerSpan = 6;  // room for every tag
  const auto roomy = readingOf(span, options);
  EXPECT_EQ(QENSpanReading::tagText(*roomy.tags()[4], scratch), accents.substr(0, 15));
  EXPECT_EQ(QENSpanReading::tagText(*roomy.tags().back(), scratch), "4");
  options.maximumTagsPerSpan = 0;  // read as 1, which "lc" takes
  EXPECT_EQ(keysOf(readingOf(span, options))[0], "lc");
}

// A user-wait metric with 70 tags of the host's: the cap leaves out host tags only.
TEST(SpanReading, TheTagCapKeepsEveryTagOfTheLibrarysOnAUserWaitSpan) {
  QENPerformanceMetric::setUwtMetricNames(QENPerformanceMetric::MetricNameSet{"feed_wait"});
  const double now = QENMonotonicTimeGetCurrent();
  const auto wait = QENPerformanceMetric::initWithName("feed_wait", now - 1, now);
  for (int index = 0; index < 70; ++index)
    wait->addBinaryAnnotation(
        Vocabulary::annotationWithKeyInt64(std::string("host.").append(std::to_string(index)), 1));
  const auto span = wait->spansWithAppContext(QENPerformanceMetricAppContext("42", "android"))[0];
  const auto kept = keysOf(readingOf(*span));
  EXPECT_EQ(kept.size(), 64u + 1u) << "the cap, and the count of what it left out";
  for (const auto& tag : span->binary_annotations()) {
    const bool library = !tag->key().starts_with("host.");
    EXPECT_TRUE(!library || std::find(kept.begin(), kept.end(), tag->key()) != kept.end())
        << tag->key();
  }
}

// The library's client-send and client-receive carry the saturated time, which the interop
// readers find in no document; a reporter's Thrift is the backend-safe form unless asked.
TEST(SpanReading, AReportersThriftCarriesNoSaturatedClientTime) {
  const double now = QENMonotonicTimeGetCurrent();
  const auto spans = QENPerformanceMetric::initWithName("root", now - 1, now)
                         ->spansWithAppContext(QENPerformanceMetricAppContext("1", "linux"));
  const std::string saturated = "\x7f\xff\xff\xff\xff\xff\xff\xff";
  const auto asMade = QENZipkinThriftEncoder::encodeSpans(spans);
  EXPECT_NE(std::string(asMade.begin(), asMade.end()).find(saturated), std::string::npos);
  QENSpanEncoding reporters;
  reporters.format = QENSpanEncodingFormat::kZipkinV1Thrift;
  EXPECT_EQ(reporters.encode(spans).find(saturated), std::string::npos);
}

TEST(TracePropagationHeaders, ATracedRequestToAnAllowedHostCarriesTheSpanIdItsMetricExports) {
  const auto url = QENURL::URLWithString("https://cdn.example.com/i.jpg");
  const auto thirdParty = QENURL::URLWithString("https://ads.example.net/i.jpg");
  const auto parent = QENParentPerformanceMetric::initWithName("feed", 0.0);
  const auto image = QENImageDownloadPerformanceMetric::initWithName("image", 1.0, url, false);
  const std::int64_t ownSpanId = image->spanId();
  parent->addTracedURL(url);
  parent->addTracedURL(thirdParty);
  EXPECT_TRUE(QENTracePropagationHeaders::headersForTracedURL(*parent, url, *image).empty())
      << "no host is allowed until the app lists its own";
  QENTracePropagationHeaders::setPolicy(QENTracePropagationPolicy({"example.com"}));
  EXPECT_TRUE(QENTracePropagationHeaders::headersForTracedURL(*parent, thirdParty, *image).empty());
  const auto untraced = QENURL::URLWithString("https://cdn.example.com/other.jpg");
  EXPECT_TRUE(QENTracePropagationHeaders::headersForTracedURL(*parent, untraced, *image).empty());
  EXPECT_EQ(image->spanId(), ownSpanId) << "a request that sends no headers draws no span id";

  const auto headers = QENTracePropagationHeaders::headersForTracedURL(
      *parent, QENURL::URLWithString("https://cdn.example.com/i.jpg"), *image);  // equal, not same
  using QENFoundation::qen_networkEndianHexString;
  EXPECT_EQ(headers.at("X-B3-SpanId"), qen_networkEndianHexString(image->spanId()));
  EXPECT_EQ(headers.at("X-B3-ParentSpanId"), qen_networkEndianHexString(parent->spanId()));
  EXPECT_EQ(headers.at("X-B3-TraceId"), qen_networkEndianHexString(parent->traceId()));
  EXPECT_EQ(headers.at("X-B3-Sampled"), "0") << "the parent's upload draw decides";
  for (const auto& [video, sent] : {std::pair{"https://v.example.com/a.mp4", true},
                                    std::pair{"https://v.third-cdn.test/a.mp4", false}})
    EXPECT_NE(
        QENTracePropagationHeaders::headersForVideoPreload(
            *QENPerformanceSignal::initWithVideoUrl(QENURL::URLWithString(video), false, false),
            true)
            .empty(),
        sent);
  QENTracePropagationHeaders::setPolicy({});
}

TEST(TracePropagationPolicy, AllowsTheListedHostsAndTheirSubdomainsOnly) {
  struct Row {
    std::vector<std::string> suffixes;
    const char* host;
    bool allowed;
  };
  const Row table[] = {
      {{}, "example.com", false},
      {{"example.com"}, "example.com", true},
      {{".Example.COM."}, "API.example.com.", true},
      {{"example.com"}, "badexample.com", false},
      {{"other.org", "*.example.com"}, "cdn.example.com", true},
      {{"*"}, "ads.example.net", true},
  };
  for (const Row& row : table) {
    EXPECT_EQ(QENTracePropagationPolicy(row.suffixes).allowsHost(row.host), row.allowed)
        << row.host;
  }
  QENCapturedAssertions captured;
  const QENTracePropagationPolicy bad({"", "user@example.com", "exa mple.com", "a*.com", "ok.com"});
  EXPECT_EQ(bad.hostSuffixes(), std::vector<std::string>{"ok.com"});
  EXPECT_EQ(captured.messages(),
            std::vector<std::string>(
                4, "Invalid parameter not satisfying: a host suffix is a host name or its end"));
}

}  // namespace
