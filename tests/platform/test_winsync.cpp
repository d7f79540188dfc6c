// Event objects: automatic and manual reset, waits that time out, a
// signal from another thread, and handles that are not events.
#include <gtest/gtest.h>

#include <thread>

#include "winerr.h"
#include "winhandle.h"
#include "winproc.h"
#include "winsync.h"

TEST(WinSync, AutomaticResetReleasesOneWaitManualResetStaysSignalled) {
  // The third argument sets the first state: this event starts signalled, the manual one does not.
  HANDLE autoEvent = CreateEventA(nullptr, FALSE, TRUE, nullptr);
  HANDLE manual = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  ASSERT_NE(autoEvent, nullptr);
  ASSERT_NE(manual, nullptr);
  EXPECT_EQ(WaitForSingleObject(autoEvent, 0), WAIT_OBJECT_0);
  // The first wait used up the signal, so a second one finds none.
  EXPECT_EQ(WaitForSingleObject(autoEvent, 0), WAIT_TIMEOUT);
  EXPECT_EQ(WaitForSingleObject(manual, 1), WAIT_TIMEOUT);
  EXPECT_TRUE(SetEvent(manual));
  EXPECT_EQ(WaitForSingleObject(manual, 0), WAIT_OBJECT_0);
  // Could hang if the wait before it had reset the event; a manual event stays signalled until
  // ResetEvent.
  EXPECT_EQ(WaitForSingleObject(manual, INFINITE), WAIT_OBJECT_0);
  EXPECT_TRUE(ResetEvent(manual));
  EXPECT_EQ(WaitForSingleObject(manual, 0), WAIT_TIMEOUT);
  EXPECT_TRUE(CloseHandle(autoEvent));
  EXPECT_TRUE(CloseHandle(manual));
}

TEST(WinSync, AWaitEndsWhenAnotherThreadSignals) {
  HANDLE event = CreateEventA(nullptr, FALSE, FALSE, nullptr);
  ASSERT_NE(event, nullptr);
  std::thread signaller([event] { SetEvent(event); });
  // Works in either order: a signal sent before the wait begins is kept by the event until a wait
  // takes it.
  EXPECT_EQ(WaitForSingleObject(event, INFINITE), WAIT_OBJECT_0);
  signaller.join();
  // The wait above took the only signal.
  EXPECT_EQ(WaitForSingleObject(event, 0), WAIT_TIMEOUT);
  CloseHandle(event);
}

TEST(WinSync, NamesAndHandlesThatAreNotEventsAreRefused) {
  EXPECT_EQ(CreateEventA(nullptr, FALSE, FALSE, "named"), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
  HANDLE read = nullptr, write = nullptr;
  ASSERT_TRUE(CreatePipe(&read, &write, nullptr, 0));
  // The pipe end is a valid open handle, so the refusal is about its kind.
  EXPECT_FALSE(SetEvent(read));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
  EXPECT_FALSE(ResetEvent(nullptr));
  // Created signalled, so a wait that still reached the event would succeed instead of failing.
  HANDLE closed = CreateEventA(nullptr, TRUE, TRUE, nullptr);
  CloseHandle(closed);
  EXPECT_EQ(WaitForSingleObject(closed, 0), WAIT_FAILED);
  CloseHandle(read);
  CloseHandle(write);
}
