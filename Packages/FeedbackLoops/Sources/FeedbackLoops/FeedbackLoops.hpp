// The feedback-loop library: state machines as publishers of states.
//
//   AsyncSynchronized          a value changed by mutations run one at a time, by draining
//   Feedback, feedbackLoop     the loop operator: initial state, reduce, feedbacks
//   requestFeedback            feedbacks that keep one effect running per requested identifier
//   RequestLifetimeTracking    the table of running effects behind a request feedback
//   ObservableSchedulerContext a state publisher with the effects' scheduler
//   FallibleEffectPublisher    an effect: events moved to their delivery scheduler; asEffect,
//                              isRunningTests, effectScheduler
//
// Depends only on the platform's stream library, dispatch and locks.
#pragma once

#include "FeedbackLoops/AsyncSynchronized.hpp"
#include "FeedbackLoops/FallibleEffectPublisher.hpp"
#include "FeedbackLoops/FeedbackLoop.hpp"
#include "FeedbackLoops/ObservableSchedulerContext.hpp"
#include "FeedbackLoops/RequestFeedback.hpp"
#include "FeedbackLoops/RequestLifetimeTracking.hpp"
