// The simulator's files: the trace of every request and, per drive, what it received.
//   <out>/trace.jsonl               one JSON object per request, in order
//   <out>/<drive>/state.json        the drive's state and the writes it received
//   <out>/<drive>/wb-m<M>-c<CC>.bin the WRITE BUFFER run of mode M and control byte 0xCC,
//                                   each byte at its drive offset
//   <out>/<drive>/image-<N>.bin     the image of the drive's Nth firmware save
//   <out>/<drive>/firmware.bin      the image of its last save
//   <out>/<drive>/udata.bin         the data of its last 0xF3 0x0F 0x85 write
// A drive's replacement has a directory of its own, named after it.
// Files are brought up to date after every request, so they are complete whenever the
// updater stops.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "sim/drive_model.h"

namespace discprog::sim {

class Recorder {
 public:
  // Creates the directory and removes the files an earlier session left there.
  Recorder(std::filesystem::path dir, const std::vector<DriveModel>& drives);

  void Trace(const std::string& line);
  void DriveChanged(const DriveModel& drive, const Reply& reply);

 private:
  // Creates a drive's directory and removes the files an earlier session left in it.
  void PrepareDir(const std::string& name);
  void WriteState(const DriveModel& drive);
  std::filesystem::path DriveDir(const DriveModel& drive) const { return dir_ / drive.config().name; }
  void Problem(const std::string& what);

  std::filesystem::path dir_;
  std::filesystem::path tracePath_;
  bool reported_ = false;
};

// The drive's state as written to state.json.
std::string DriveStateJson(const DriveModel& drive);

// "wb-m5-c40.bin".
std::string RunFileName(RunKey key);

}  // namespace discprog::sim
