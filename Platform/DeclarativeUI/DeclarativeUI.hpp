// The declarative UI layer, only as far as state machines for views need it: no widget toolkit.
//
//   Binding<Value>          a value read and written through its maker's getter and setter,
//                           with member projection
//   View, render            a type with body(); rendering evaluates bodies down to a leaf value
//   ObservedObject<Object>  how a view holds an observable object of the stream library
//   ViewHost<V, S>          holds a view and renders it again whenever an object it observes
//                           will change
#pragma once

#include "DeclarativeUI/Binding.hpp"
#include "DeclarativeUI/ObservedObject.hpp"
#include "DeclarativeUI/View.hpp"
#include "DeclarativeUI/ViewHost.hpp"
