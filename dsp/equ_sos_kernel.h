#pragma once
// Inside the response code: the evaluation kernel the worker pool runs.

#include "dsp/equ_sos.h"

#include <span>

// Adds (or, for a job that deletes its response, subtracts) each job's section response on the
// points of the run, given as trig points or, when trig is null, as angular frequencies hw.
void ComputeResponseRun(const TTrigPoint* trig, const float* hw, TRun run, std::span<const TResponseJob> jobs);
