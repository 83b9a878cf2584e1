// The calls that scripts written into the pages make ("api.toggle(...)" in a
// treatment step's start button): the global `api`, which reaches the device
// through the page's live-data client.

import { liveData } from './protocol/LiveData.js';

export const api = {
  // Presses a button IO: its value field (the path) is set true, which the
  // device takes as a press. A button that holds its value is released after
  // holdMs milliseconds when that is above 0.
  toggle(path, holdMs = 0) {
    liveData().set(path, true);
    if (Number(holdMs) > 0) setTimeout(() => liveData().set(path, false), Number(holdMs));
  },
  // Writes a field: any value that the live-data "set" carries.
  set(path, value) {
    liveData().set(path, value);
  },
};

export function mountApi() {
  globalThis.api = api;
}
