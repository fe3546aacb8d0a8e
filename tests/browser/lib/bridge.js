// Calls into the program the way the editor makes them: through the editor page's own bridge
// module (/js/bridge.js), so that the page's connection, token and error forms are the ones
// under test.

// Calls `method` with `params` from `page`; resolves with { result } or, when the call fails,
// with { error, code, name }: the message, the JSON-RPC code (null for a failure of the
// connection), the error's name.
export function callFromPage(page, method, ...params) {
  return page.evaluate(
    async ([method, params]) => {
      const bridge = await import("/js/bridge.js");
      try {
        return { result: await bridge.call(method, ...params) };
      } catch (error) {
        return { error: error.message, code: error.code, name: error.name };
      }
    },
    [method, params],
  );
}

// The same, for a call expected to succeed: resolves with its result, throws naming the method
// and the error when it fails.
export async function call(page, method, ...params) {
  const answer = await callFromPage(page, method, ...params);
  if ("error" in answer) {
    throw new Error(`${method}: ${answer.name}: ${answer.error}`);
  }
  return answer.result;
}
