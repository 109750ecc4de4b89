// State machines for views, on the feedback-loop library and the declarative UI layer.
//
//   FeedbackSystem<State, Event>   a feedback loop run as an observable object; forward
//   Requests                       a state that names the requests it needs
//   Proxy<State, Event>            the state binding and send function a view gets
//   PreviewSystem, Preview         a loop-less state holder and the view that shows it
#pragma once

#include "FeedbackViews/FeedbackSystem.hpp"
#include "FeedbackViews/Previews.hpp"
#include "FeedbackViews/Proxy.hpp"
