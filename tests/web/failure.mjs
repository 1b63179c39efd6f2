// The error a promise is rejected with; a promise that resolves fails the test.

import assert from "node:assert/strict";

export async function failure(promise) {
  try {
    await promise;
  } catch (error) {
    return error;
  }
  assert.fail("the call did not fail");
}
