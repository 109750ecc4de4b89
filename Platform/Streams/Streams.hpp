// The stream library: publishers with an output and a failure type (Never for streams that
// cannot fail), subscribers with demand, subscriptions, cancellables, type erasure, subjects,
// published values, operators chained with `|`, and schedulers.
//
//   Core          Demand, Completion, Never, Subscription, Subscriber, Publisher, AnyCancellable,
//                 AnyPublisher, AnySubscriber
//   Sources       just, empty, fail, create, PassthroughSubject, CurrentValueSubject, Published
//   Operators     map, scan, handleEvents, mergeMany, combineLatest, prepend, subscribeOn,
//                 receiveOn, share, shareReplay, catchError, print, debounce, eraseToAnyPublisher
//   Ends          sink, assign
//   Schedulers    ImmediateScheduler, DispatchQueueScheduler, MainThreadScheduler, TestScheduler
//   Main thread   MainThreadStream, MainThreadSignal (asMainThreadStream, asMainThreadSignal)
//   Extension     Reactive, ReactiveCompatible
//
// Unlike std::ranges the library pushes values, asynchronously if a scheduler says so, and
// every stage respects the demand its subscriber asked for. Thread safety is stated per
// header; in short: subjects and subscriptions may be sent to from any thread while another
// cancels; no stage calls its downstream while holding a lock; and no thread waits for
// another's delivery: a send that finds a delivery running (on another thread, or further up
// its own stack) leaves its value to that delivery and returns (details/Drain.hpp), so values
// still reach each subscriber one at a time, in the order they were sent.
#pragma once

#include "Streams/AnyCancellable.hpp"
#include "Streams/AnyPublisher.hpp"
#include "Streams/AnySubscriber.hpp"
#include "Streams/Assign.hpp"
#include "Streams/Catch.hpp"
#include "Streams/CombineLatest.hpp"
#include "Streams/Create.hpp"
#include "Streams/CurrentValueSubject.hpp"
#include "Streams/Debounce.hpp"
#include "Streams/Demand.hpp"
#include "Streams/DispatchQueueScheduler.hpp"
#include "Streams/HandleEvents.hpp"
#include "Streams/Just.hpp"
#include "Streams/MainThreadStream.hpp"
#include "Streams/Map.hpp"
#include "Streams/MergeMany.hpp"
#include "Streams/PassthroughSubject.hpp"
#include "Streams/Prepend.hpp"
#include "Streams/Print.hpp"
#include "Streams/Publisher.hpp"
#include "Streams/Published.hpp"
#include "Streams/Reactive.hpp"
#include "Streams/ReceiveOn.hpp"
#include "Streams/Scan.hpp"
#include "Streams/Scheduler.hpp"
#include "Streams/Share.hpp"
#include "Streams/ShareReplay.hpp"
#include "Streams/Sink.hpp"
#include "Streams/SubscribeOn.hpp"
#include "Streams/Subscription.hpp"
#include "Streams/TestScheduler.hpp"
