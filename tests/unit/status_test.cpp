// Each failure of the encoder in words, as the printer application logs it
// and the filters print the ones without a line of their own: a number
// never stands where a word belongs, and the words never read a count as
// text.
#include <gtest/gtest.h>

#include <cerrno>
#include <string>

#include "status.h"

namespace {

struct Case {
    const char *name;
    veld::Status status;
    const char *words;
};

TEST(Status, EachFailureInWords)
{
    const Case cases[] = {
        {"ok", veld::Status(), ""},
        {"no memory", veld::Status::no_memory(), "No enough memory."},
        {"encoder fault", veld::Status::encoder_fault("The JBIG encoder wrote no header."),
         "The JBIG encoder wrote no header."},
        {"encoder fault without detail", veld::Status::encoder_fault(nullptr), "The JBIG encoder failed."},
        {"flush refused", veld::Status::write_failed(veld::FlushStep, 0, 4160, ENOSPC),
         "The printer did not take the end of a document: 0 of 4160 bytes written (No space left on device)."},
        {"band cut short", veld::Status::write_failed(veld::BandDataStep, 1024, 70000, EPIPE),
         "The printer did not take a band's data: 1024 of 70000 bytes written (Broken pipe)."},
        {"no reason given", veld::Status::write_failed(veld::HeaderStep, 0, 12, 0),
         "The printer did not take a record's header: 0 of 12 bytes written (no reason given)."},
        {"a page from memory", veld::Status::write_failed(veld::SendStep, 4096, 9000, EIO),
         "The printer did not take a page: 4096 of 9000 bytes written (Input/output error)."},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(veld::describe(c.status), c.words);
    }
}

}  // namespace
