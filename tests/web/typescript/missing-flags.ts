import { open } from "./nuvarel.js";

export async function choose(): Promise<void> {
  const capi = await open("ZovaCapiATL.dll");
  await capi.SelectSigner("S_CN=x"); // dwFlags and dwKeyUsage are left out
}
