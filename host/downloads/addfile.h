#pragma once
// "Add from a file", for computers without internet: the user hands over a model file they fetched elsewhere.
// It is taken only when it is exactly the published file (size and SHA-256 of the table), and only then moved
// into the models folder, in one rename; anything else is refused with a sentence naming what differs.
#include <cstdint>
#include <string>
#include <vector>

#include "base/body.h"
#include "base/result.h"
#include "core/site.h"

struct AddTarget {
  HubFile file;
  std::string finalPath;
  std::string word;  // "picture model": the model in the sentences
};

// The file of `files` an upload is for: the one named exactly; without a name, the only one, or the one whose
// size the announced body length has. An Error (400) when none fits, naming the files the row takes.
Result<HubFile> pickFile(const std::vector<HubFile>& files, const std::string& named, int64_t announced,
                         const std::string& word);

// Streams the request body into a temporary file beside the target while hashing it, and renames it into place
// only when it has exactly the file's size and digest. The whole body is read in every case, so the page reads
// the answer rather than a broken connection; a body of another announced size is read without being written.
Status addFromBody(Req& req, const AddTarget& t);

// Reads and drops a body that is refused before it is looked at.
void dropBody(Req& req);
