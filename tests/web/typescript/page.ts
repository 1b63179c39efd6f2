// A page written against nuvarel.d.ts: every call names each parameter of its function.
import { open, NuvarelError } from "./nuvarel.js";

export async function signWithToken(pin: string, text: string): Promise<string | null> {
  const token = await open("ZovaPkcs11ATX.dll");
  try {
    await token.SetTokenType(2);
    await token.GetCardStatus();
    await token.Login(pin, null);
    await token.SelectCert(1);
    await token.SignPKCS1(text);
    await token.Hash(text, 0);
    const finger: string | null = await token.GetCertFinger();
    console.log(finger, await token.GetPKCS1Data());
    return await token.GetHashedData();
  } catch (error) {
    if (error instanceof NuvarelError && error.code === 36866) return null;
    throw error;
  } finally {
    await token.close();
  }
}

export async function signWithCertificate(text: string): Promise<string | null> {
  const capi = await open("ZovaCapiATL.dll");
  await capi.SelectSigner("S_CN=Demo User", 0x100 | 0x2, 0);
  await capi.SelectSignerEx("", "/home/me", "me.pfx", "secret", null, 0x202, 0);
  const count: number = await capi.GetIECertCount();
  console.log(count, await capi.GetIECertFinger(1), await capi.Hash(text, 3));
  return capi.SignPkcs7(text, 0x2000);
}
