// Emacs's inquiries during a passphrase question, through the stand-in
// Emacs and a stand-in caller: what reaches the caller, what Emacs gets
// back, and that the question still answers.
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "dialog/caller_inquiry.h"
#include "dialog/pin_buffer.h"
#include "stand_in_emacs.h"
#include "test_support.h"

namespace emacs_test {
namespace {

using lines_t = std::vector<std::string>;

// The stand-in caller: what it was asked, and how it answers.
struct caller_script {
  std::vector<std::string> asked;  // "KEYWORD argument"
  error_value result = 0;
  std::string data;
};
caller_script caller;

error_value stand_in_caller(const char* keyword, const void* argument, std::size_t length,
                            const sys_deadline&, char* data, std::size_t capacity,
                            std::size_t* data_length) {
  caller.asked.push_back(std::string(keyword) + " " +
                         std::string(static_cast<const char*>(argument), length));
  if (caller.result != 0) return caller.result;
  if (caller.data.size() + 1 > capacity) return make_error(ERR_TOO_LARGE);
  std::memcpy(data, caller.data.c_str(), caller.data.size() + 1);
  *data_length = caller.data.size();
  return 0;
}

// The lines the stand-in Emacs received, once there are `count` of them:
// the answers to its inquiries may still be in the socket when the dialog
// is over.
lines_t lines_when(stand_in_emacs& emacs, std::size_t count) {
  emacs.wait_for_lines(count);
  return emacs.lines();
}

// The answers to an inquiry get no reply from Emacs.
void answers_unanswered(stand_in_emacs& emacs) {
  for (const char* word : {"D", "END", "CAN", "ERR"}) {
    for (int i = 0; i < 4; ++i) emacs.script(word, {"<silent>"});
  }
}

std::string escaped_percents(std::size_t count) {
  std::string text;
  for (std::size_t i = 0; i < count; ++i) text += "%25";
  return text;
}

class inquiry_test : public testing::Test {
 protected:
  void SetUp() override {
    reset_front_end();
    request_.timeout = 5;
    caller = {};
    caller_inquiry_set(stand_in_caller);
  }
  void TearDown() override {
    caller_inquiry_set(nullptr);
    reset_front_end();
    pin_buffer_release(&request_.pin, &request_.pin_len);
    for (char** field : {&request_.quality_bar, &request_.quality_bar_tt, &request_.genpin_label,
                         &request_.genpin_tt}) {
      std::free(*field);
      *field = nullptr;
    }
  }
  void want_passphrase() {
    pin_buffer_reserve(&request_, 0);
    ASSERT_NE(request_.pin, nullptr);
  }

  temp_dir dir_;
  tmpdir_scope tmpdir_{dir_.path()};
  prompt_request request_{};
};

TEST_F(inquiry_test, meter_and_generate_texts_go_only_when_set) {
  request_.quality_bar = strdup("Quality:");
  request_.quality_bar_tt = strdup("How strong%");
  request_.genpin_label = strdup("Suggest");
  want_passphrase();
  stand_in_emacs emacs(dir_.path());
  emacs.script("GETPIN", {"D x", "OK"});
  EXPECT_EQ(ask_emacs(&request_), 1);
  EXPECT_EQ(emacs.lines(), (lines_t{"SETTITLE veilgate-emacs",
                                    "SETQUALITYBAR Quality:", "SETQUALITYBAR_TT How strong%25",
                                    "SETGENPIN Suggest", "GETPIN"}));
}

TEST_F(inquiry_test, inquiries_reach_the_caller_and_their_answers_emacs) {
  struct inquiry_case {
    const char* name;
    bool meter;
    bool generate;
    const char* inquiry;  // the line Emacs sends
    error_value result;   // the caller's
    std::string data;
    lines_t asked;   // what reached the caller
    lines_t answer;  // what Emacs got back
  };
  const inquiry_case cases[] = {
      {"the meter's value for the entry",
       true,
       false,
       "INQUIRE QUALITY ab%25c%0Ad",
       0,
       "40",
       {"QUALITY ab%c\nd"},
       {"D 40", "END"}},
      {"the empty entry", true, false, "INQUIRE QUALITY", 0, "0", {"QUALITY "}, {"D 0", "END"}},
      {"a generated passphrase, escaped",
       false,
       true,
       "INQUIRE GENPIN",
       0,
       "gen%pass\n",
       {"GENPIN "},
       {"D gen%25pass%0A", "END"}},
      {"a long answer in data lines of at most 1000 bytes",
       false,
       true,
       "INQUIRE GENPIN",
       0,
       std::string(600, '%'),
       {"GENPIN "},
       {"D " + escaped_percents(332), "D " + escaped_percents(268), "END"}},
      {"the caller cancelled",
       true,
       false,
       "INQUIRE QUALITY a",
       make_error(ERR_CANCELED),
       "",
       {"QUALITY a"},
       {"CAN"}},
      {"the caller did not answer in time",
       false,
       true,
       "INQUIRE GENPIN",
       make_error(ERR_TIMEOUT),
       "",
       {"GENPIN "},
       {"ERR 83886142 Timeout"}},
      {"a meter the question does not carry",
       false,
       true,
       "INQUIRE QUALITY a",
       0,
       "1",
       {},
       {"ERR 83886149 Not implemented"}},
      {"a word that is no inquiry of ours",
       true,
       true,
       "INQUIRE PASSPHRASE",
       0,
       "1",
       {},
       {"ERR 83886149 Not implemented"}},
  };
  for (const inquiry_case& c : cases) {
    SCOPED_TRACE(c.name);
    reset_front_end();
    caller = {};
    caller.result = c.result;
    caller.data = c.data;
    if (c.meter) request_.quality_bar = strdup("Quality:");
    if (c.generate) request_.genpin_label = strdup("Suggest");
    want_passphrase();
    const std::size_t texts = 1 + (c.meter ? 1u : 0u) + (c.generate ? 1u : 0u);
    stand_in_emacs emacs(dir_.path());
    // The answer's lines reach the stand-in Emacs after it answered.
    emacs.script("GETPIN", {"S SHOWN", c.inquiry, "D typed", "OK"});
    answers_unanswered(emacs);

    EXPECT_EQ(ask_emacs(&request_), 1);
    EXPECT_STREQ(request_.pin, "typed");
    EXPECT_EQ(caller.asked, c.asked);
    const lines_t received = lines_when(emacs, texts + 1 + c.answer.size());
    ASSERT_GE(received.size(), c.answer.size() + 1);
    EXPECT_EQ(lines_t(received.end() - static_cast<long>(c.answer.size()), received.end()),
              c.answer);
    for (char** field : {&request_.quality_bar, &request_.genpin_label}) {
      std::free(*field);
      *field = nullptr;
    }
    pin_buffer_release(&request_.pin, &request_.pin_len);
  }
}

// An Emacs whose package knows no meter refuses its texts as unknown: the
// question is asked without them.
TEST_F(inquiry_test, emacs_without_the_meter_still_asks) {
  request_.quality_bar = strdup("Quality:");
  request_.genpin_label = strdup("Suggest");
  want_passphrase();
  stand_in_emacs emacs(dir_.path());
  emacs.script("SETQUALITYBAR", {"ERR 83886355 Unknown command"});
  emacs.script("SETGENPIN", {"ERR 83886355 Unknown command"});
  emacs.script("GETPIN", {"D old", "OK"});
  EXPECT_EQ(ask_emacs(&request_), 1);
  EXPECT_STREQ(request_.pin, "old");
  EXPECT_EQ(request_.frontend_error, 0u);
}

// Without a caller that talks the protocol (the askpass mode) an inquiry
// fails, and the question goes on.
TEST_F(inquiry_test, no_caller_to_ask) {
  caller_inquiry_set(nullptr);
  request_.quality_bar = strdup("Quality:");
  want_passphrase();
  stand_in_emacs emacs(dir_.path());
  emacs.script("GETPIN", {"INQUIRE QUALITY abc", "D abc", "OK"});
  answers_unanswered(emacs);
  EXPECT_EQ(ask_emacs(&request_), 1);
  EXPECT_STREQ(request_.pin, "abc");
  EXPECT_EQ(lines_when(emacs, 4).back(), "ERR 83886149 Not implemented");
}

}  // namespace
}  // namespace emacs_test
