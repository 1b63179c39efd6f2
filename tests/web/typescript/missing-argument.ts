import { open } from "./nuvarel.js";

export async function logIn(): Promise<void> {
  const token = await open("ZovaPkcs11ATX.dll");
  await token.Login(); // the PIN and PFX mode's file are left out
}
